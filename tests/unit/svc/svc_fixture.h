#pragma once
// Shared pieces of the file-service tests: a scratch directory that is removed
// afterwards, small file helpers, and a capture of the console log.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "logger/logger.h"

namespace lark::svc::testing {

// A fresh directory below $TMPDIR (or /tmp), removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/svc-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    ::nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The absolute path of `rel` inside the directory.
  std::string at(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

// The whole content of a file, or "<missing>" when it cannot be opened.
inline std::string readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every object below `dir` with its type and content, one line each, in a
// stable order: a fingerprint to compare a tree before and after a call.
inline std::string treeOf(const std::string& dir) {
  static std::vector<std::string>* lines = nullptr;
  std::vector<std::string> collected;
  lines = &collected;
  ::nftw(
      dir.c_str(),
      [](const char* p, const struct stat* st, int, struct FTW*) {
        std::string line = p;
        if (S_ISDIR(st->st_mode)) {
          line += " dir";
        } else if (S_ISLNK(st->st_mode)) {
          line += " link";
        } else {
          line += " file " + readFile(p);
        }
        lines->push_back(line);
        return 0;
      },
      16, FTW_PHYS);
  lines = nullptr;
  std::sort(collected.begin(), collected.end());
  std::string out;
  for (const auto& l : collected) out += l + "\n";
  return out;
}

// Captures the console lines written while it lives (colour off).
class ConsoleCapture {
 public:
  ConsoleCapture() {
    char name[] = "/tmp/svc-console-XXXXXX";
    fd_ = ::mkstemp(name);
    if (fd_ >= 0) {
      ::unlink(name);
      ::fcntl(fd_, F_SETFL, O_APPEND);
      logger::testhook::forceColor(false);
      logger::testhook::setOutputFd(fd_);
    }
  }
  ~ConsoleCapture() {
    logger::testhook::setOutputFd(1);
    logger::testhook::forceColor(std::nullopt);
    if (fd_ >= 0) ::close(fd_);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // The lines written since the last call, without their line feeds.
  std::vector<std::string> take() {
    std::string all;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(fd_, buf, sizeof buf, at)) > 0) {
      all.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    if (::ftruncate(fd_, 0) != 0) ADD_FAILURE() << "cannot reset the console capture";
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '\n') {
        lines.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    }
    if (start != all.size()) lines.push_back(all.substr(start) + "<no line feed>");
    return lines;
  }

 private:
  int fd_ = -1;
};

}  // namespace lark::svc::testing
