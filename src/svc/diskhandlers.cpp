#include "svc/diskhandlers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "glob/counters.h"
#include "logger/logger.h"
#include "platform/wire/reader.h"
#include "svc/osfilewrapper.h"

namespace lark::svc {

using sftp::FileInfo;
using sftp::FileRequest;
using sftp::FsError;
using sftp::IoResult;
using sftp::Outcome;

namespace {

// A path error for the errno of the call that just failed. errno is read
// before anything else runs, so no allocation can disturb it.
sftp::FsError lastPathError(const char* op, const std::string& path) {
  const int err = errno;
  return sftp::FsError::path_error(op, path, err);
}

sftp::FsError lastRenameError(const std::string& from, const std::string& to) {
  const int err = errno;
  return sftp::FsError::two_path("rename", from, to, err);
}

// SETSTAT attribute flag that announces the size field (SFTP v3, s5).
constexpr std::uint32_t kAttrSize = 0x1;
// Upper bound for a symbolic link's target text; Linux caps it at PATH_MAX.
constexpr std::size_t kMaxLinkTarget = 65536;

// Client-chosen text as it may appear on the console.
std::string shown(std::string_view text) { return logger::escapeControl(text); }

// Logs a handler failure and hands the error back unchanged.
FsError failed(FsError error) {
  logger::Err("! Error: " + shown(error.message()));
  return error;
}

FsError readOnlyRefusal() {
  logger::Err("! Error: this is a read-only connection");
  return FsError::plain("permission denied");
}

// Owns a descriptor for the length of one command.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

FileInfo infoOf(std::string name, const struct stat& st) {
  FileInfo info;
  info.name = std::move(name);
  info.size = st.st_size;
  info.mode = st.st_mode;
  info.mtime_sec = st.st_mtim.tv_sec;
  info.mtime_nsec = st.st_mtim.tv_nsec;
  return info;
}

// The final element of a path ("/" for the file-system root).
std::string baseName(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return path.empty() ? "." : "/";
  const std::size_t slash = path.rfind('/', end - 1);
  const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(begin, end - begin);
}

// Creates `path` and its missing parents, each with 0777 less the umask.
// Succeeds when `path` already is a directory (links followed).
FsError makeDirAll(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return FsError::none();
    return FsError::path_error("mkdir", path, ENOTDIR);
  }
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  std::size_t cut = end;
  while (cut > 0 && path[cut - 1] != '/') --cut;
  if (cut > 1) {
    // The parent is everything before the last "/" of the trimmed path.
    FsError parent = makeDirAll(path.substr(0, cut - 1));
    if (!parent.ok()) return parent;
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    const int err = errno;
    // Another client may have made it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FsError::none();
    return FsError::path_error("mkdir", path, err);
  }
  return FsError::none();
}

}  // namespace

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> out;
  std::size_t leadingDotDots = 0;  // ".." kept at the start of a relative path
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view element = path.substr(i, j - i);
    i = j + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (out.size() > leadingDotDots) {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(element);
        ++leadingDotDots;
      }
      continue;
    }
    out.push_back(element);
  }
  std::string result = rooted ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) result += '/';
    result += out[k];
  }
  if (result.empty()) result = ".";
  return result;
}

std::string localPath(std::string_view rootDir, std::string_view path) {
  // The engine hands over cleaned absolute paths, for which this first step
  // changes nothing; it keeps any other text from climbing above the root.
  std::string request = "/";
  request += path;
  request = cleanPath(request);
  if (rootDir.empty()) return request;
  std::string joined(rootDir);
  joined += request;
  return cleanPath(joined);
}

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

IoResult listerat::ListAt(std::span<FileInfo> buffer, std::int64_t offset) {
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= entries_.size()) return {0, FsError::eof()};
  const std::size_t from = static_cast<std::size_t>(offset);
  const std::size_t count = std::min(buffer.size(), entries_.size() - from);
  std::copy_n(entries_.begin() + static_cast<std::ptrdiff_t>(from), count, buffer.begin());
  if (count < buffer.size()) return {count, FsError::eof()};
  return {count, FsError::none()};
}

// ---------------------------------------------------------------- transfers

Outcome<std::unique_ptr<sftp::FileHandle>> root::Fileread(const FileRequest& r) {
  logger::In("> GET " + shown(r.Filepath));
  const std::string local = localPath(rootDir, r.Filepath);
  // O_NONBLOCK: a named pipe in the tree must not stall the command worker
  // waiting for a writer (its reads then fail, as positional reads of a pipe
  // do); regular files and directories ignore the flag.
  const int fd = openRetrying(local, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return {nullptr, failed(lastPathError("open", local))};
  logger::Out("< Sending " + shown(r.Filepath));
  glob::AddFilesDn();
  return {std::make_unique<FileWrapper>(fd, local), FsError::none()};
}

Outcome<std::unique_ptr<sftp::FileHandle>> root::Filewrite(const FileRequest& r) {
  logger::In("> PUT " + shown(r.Filepath));
  if (readOnly) return {nullptr, readOnlyRefusal()};
  const std::string local = localPath(rootDir, r.Filepath);
  if (isDir(local)) {
    logger::Err("! Error: conflict with existing directory name");
    return {nullptr, FsError::plain("invalid argument")};
  }
  // Truncate creates and empties; create alone creates without emptying;
  // create with exclusive refuses an existing file; without create or
  // truncate only an existing file opens. Append is not honoured: writes
  // land at the offsets the client gives.
  int flags = O_RDWR;
  if (r.Flags & sftp::kOpenTruncate) flags |= O_CREAT | O_TRUNC;
  if (r.Flags & sftp::kOpenCreate) {
    flags |= O_CREAT;
    if (r.Flags & sftp::kOpenExclusive) flags |= O_EXCL;
  }
  const int fd = openRetrying(local, flags, 0666);
  if (fd < 0) return {nullptr, failed(lastPathError("open", local))};
  logger::Out("< Receiving " + shown(r.Filepath));
  glob::AddFilesUp();
  return {std::make_unique<FileWrapper>(fd, local), FsError::none()};
}

// ----------------------------------------------------------------- commands

FsError root::Filecmd(const FileRequest& r) {
  const std::string& m = r.Method;
  const bool changes = m == "Setstat" || m == "Rename" || m == "Remove" || m == "Rmdir" || m == "Mkdir";
  if (m == "Setstat") {
    logger::In("> Set metadata for " + shown(r.Filepath));
  } else if (m == "Rename") {
    logger::In("> Move/rename " + shown(r.Filepath) + " to " + shown(r.Target));
  } else if (m == "Remove" || m == "Rmdir") {
    logger::In("> Delete " + shown(r.Filepath));
  } else if (m == "Mkdir") {
    logger::In("> Make directory " + shown(r.Filepath));
  } else if (m == "Link") {
    logger::In("> Link " + shown(r.Filepath));
    logger::Err("! Error: links are not supported");
    return FsError::plain("hard links not suopported");
  } else if (m == "Symlink") {
    logger::In("> Symlink " + shown(r.Filepath));
    logger::Err("! Error: symlinks are not supported");
    return FsError::plain("symlinks not suopported");
  } else {
    return FsError::none();
  }
  if (changes && readOnly) return readOnlyRefusal();
  if (m == "Setstat") return setstat(r);
  if (m == "Rename") return rename(r);
  if (m == "Mkdir") return mkdir(r);
  return remove(r);
}

FsError root::setstat(const FileRequest& r) {
  const bool hasSize = (r.Flags & kAttrSize) != 0;
  std::int64_t size = 0;
  if (hasSize) {
    // The size is the first attribute field (SFTP v3 s5). A request too short
    // to hold it is refused before anything is opened.
    wire::WireReader reader(r.Attrs);
    const std::uint64_t raw = reader.u64();
    if (!reader.ok()) return failed(FsError::plain("bad message"));
    size = static_cast<std::int64_t>(raw);  // 2^63 and above become negative
  }
  const std::string local = localPath(rootDir, r.Filepath);
  const ScopedFd file(openRetrying(local, O_RDWR));
  if (file.get() < 0) return failed(lastPathError("open", local));
  if (hasSize) {
    int rc = -1;
    int err = EINVAL;
    if (size >= 0) {
      do {
        rc = ::ftruncate(file.get(), size);
      } while (rc != 0 && errno == EINTR);
      err = errno;
    }
    if (rc != 0) return failed(FsError::path_error("truncate", local, err));
  }
  // Owner, group, permissions and times are not applied.
  logger::Out("< Metadata set");
  return FsError::none();
}

FsError root::rename(const FileRequest& r) {
  const std::string from = localPath(rootDir, r.Filepath);
  const std::string to = localPath(rootDir, r.Target);
  struct stat target {};
  if (::lstat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    // rename(2) would replace an empty directory; a directory at the new
    // name is only accepted when it is the old object under another
    // spelling of its name.
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0) return failed(lastRenameError(from, to));
    const bool sameFile = source.st_dev == target.st_dev && source.st_ino == target.st_ino;
    if (from == to || !sameFile) return failed(FsError::two_path("rename", from, to, EEXIST));
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return failed(lastRenameError(from, to));
  logger::Out("< Object renamed");
  return FsError::none();
}

FsError root::remove(const FileRequest& r) {
  const std::string local = localPath(rootDir, r.Filepath);
  if (::unlink(local.c_str()) == 0) {
    logger::Out("< Object deleted");
    return FsError::none();
  }
  const int unlinkErr = errno;
  if (::rmdir(local.c_str()) == 0) {
    logger::Out("< Object deleted");
    return FsError::none();
  }
  const int rmdirErr = errno;
  // rmdir's answer is the better one, unless the object is no directory.
  return failed(FsError::path_error("remove", local, rmdirErr == ENOTDIR ? unlinkErr : rmdirErr));
}

FsError root::mkdir(const FileRequest& r) {
  FsError error = makeDirAll(localPath(rootDir, r.Filepath));
  if (!error.ok()) return failed(std::move(error));
  logger::Out("< Directory created");
  return FsError::none();
}

// ----------------------------------------------------------------- listings

Outcome<std::unique_ptr<sftp::ListerAt>> root::Filelist(const FileRequest& r) {
  if (r.Method == "List") return list(r);
  if (r.Method == "Stat") return stat(r);
  if (r.Method == "Readlink") return readlink(r);
  return {nullptr, FsError::none()};
}

Outcome<std::unique_ptr<sftp::ListerAt>> root::list(const FileRequest& r) {
  logger::In("> List " + shown(r.Filepath));
  const std::string local = localPath(rootDir, r.Filepath);
  if (!isDir(local)) {
    logger::Err("! Error: " + shown(r.Filepath) + " is not a directory");
    return {nullptr, FsError::from_errno(ENOTDIR)};
  }
  const auto cannotList = [&](FsError error) -> Outcome<std::unique_ptr<sftp::ListerAt>> {
    logger::Err("! Error: cannot list " + shown(r.Filepath));
    return {nullptr, std::move(error)};
  };

  // Read the directory the path leads to, links resolved once up front.
  const std::unique_ptr<char, FreeDeleter> resolved(::realpath(local.c_str(), nullptr));
  if (!resolved) return cannotList(lastPathError("lstat", local));
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(resolved.get()));
  if (!dir) return cannotList(lastPathError("open", local));

  std::vector<FileInfo> entries;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return cannotList(lastPathError("readdirent", local));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // vanished since the directory was read
      const int err = errno;
      std::string entryPath = local;
      entryPath += '/';
      entryPath += name;
      return cannotList(FsError::path_error("lstat", std::move(entryPath), err));
    }
    entries.push_back(infoOf(name, st));
  }
  std::sort(entries.begin(), entries.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  logger::Out("< Sending directory list");
  return {std::make_unique<listerat>(std::move(entries)), FsError::none()};
}

Outcome<std::unique_ptr<sftp::ListerAt>> root::stat(const FileRequest& r) {
  logger::In("> Stat " + shown(r.Filepath));
  const std::string local = localPath(rootDir, r.Filepath);
  struct stat st {};
  if (::stat(local.c_str(), &st) != 0) {
    const int err = errno;
    logger::Out("< Informing client that the object does not exist");
    return {nullptr, FsError::path_error("stat", local, err)};
  }
  logger::Out("< Sending object information");
  std::vector<FileInfo> one;
  one.push_back(infoOf(baseName(local), st));
  return {std::make_unique<listerat>(std::move(one)), FsError::none()};
}

Outcome<std::unique_ptr<sftp::ListerAt>> root::readlink(const FileRequest& r) {
  logger::In("> Readlink " + shown(r.Filepath));
  const std::string local = localPath(rootDir, r.Filepath);
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(local.c_str(), target.data(), target.size());
    if (n < 0) return {nullptr, failed(lastPathError("readlink", local))};
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    // The text may have been cut: try again with room to spare.
    if (target.size() >= kMaxLinkTarget) {
      return {nullptr, failed(FsError::path_error("readlink", local, ENAMETOOLONG))};
    }
    target.resize(target.size() * 2);
  }
  logger::Out("< Sending symlink information");
  FileInfo info;
  info.name = std::move(target);
  std::vector<FileInfo> one;
  one.push_back(std::move(info));
  return {std::make_unique<listerat>(std::move(one)), FsError::none()};
}

}  // namespace lark::svc
