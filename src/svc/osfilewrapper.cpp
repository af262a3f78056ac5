#include "svc/osfilewrapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "glob/counters.h"

namespace lark::svc {

using sftp::FsError;
using sftp::IoResult;

namespace {

// A path error for the errno of the call that just failed. errno is read
// before anything else runs, so no allocation can disturb it.
sftp::FsError lastPathError(const char* op, const std::string& path) {
  const int err = errno;
  return sftp::FsError::path_error(op, path, err);
}

constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();

// The position `done` bytes past `offset`, or -1 when it would not fit in a
// signed 64-bit offset (the kernel refuses such positions with EINVAL too).
std::int64_t advanced(std::int64_t offset, std::size_t done) {
  if (done > static_cast<std::uint64_t>(kMaxOffset - offset)) return -1;
  return offset + static_cast<std::int64_t>(done);
}

}  // namespace

FileWrapper::FileWrapper(int fd, std::string name) : fd_(fd < 0 ? -1 : fd), name_(std::move(name)) {}

FileWrapper::~FileWrapper() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

IoResult FileWrapper::ReadAt(std::span<std::uint8_t> buffer, std::int64_t offset) {
  if (offset < 0) return {0, FsError::plain("readat " + name_ + ": negative offset")};
  const int fd = RealFile();
  std::size_t done = 0;
  FsError error;  // a closed wrapper fails in the call below with EBADF
  while (error.ok() && done < buffer.size()) {
    const std::int64_t at = advanced(offset, done);
    if (at < 0) {
      error = FsError::path_error("read", name_, EINVAL);
      break;
    }
    const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = lastPathError("read", name_);
    } else if (n == 0) {
      error = FsError::eof();
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  glob::AddBytesDn(done);
  return {done, std::move(error)};
}

IoResult FileWrapper::WriteAt(std::span<const std::uint8_t> data, std::int64_t offset) {
  if (offset < 0) return {0, FsError::plain("writeat " + name_ + ": negative offset")};
  const int fd = RealFile();
  std::size_t done = 0;
  FsError error;  // a closed wrapper fails in the call below with EBADF
  while (error.ok() && done < data.size()) {
    const std::int64_t at = advanced(offset, done);
    if (at < 0) {
      error = FsError::path_error("write", name_, EINVAL);
      break;
    }
    const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = lastPathError("write", name_);
    } else if (n == 0) {
      // pwrite never returns 0 for a non-empty request on a regular file;
      // treat it as a full device rather than loop forever.
      error = FsError::path_error("write", name_, ENOSPC);
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  glob::AddBytesUp(done);
  return {done, std::move(error)};
}

FsError FileWrapper::Close() {
  const int fd = fd_.exchange(-1, std::memory_order_acq_rel);
  if (fd < 0) return FsError::from_errno(EINVAL);
  // Linux releases the descriptor even when close reports an error, so it
  // is never retried.
  if (::close(fd) != 0) return lastPathError("close", name_);
  return FsError::none();
}

sftp::Outcome<FileWrapper*> FileWrapper::WriterAt() {
  struct stat st {};
  if (::fstat(RealFile(), &st) != 0) return {nullptr, lastPathError("stat", name_)};
  if (S_ISDIR(st.st_mode)) return {nullptr, FsError::from_errno(EINVAL)};
  return {this, FsError::none()};
}

std::int64_t FileWrapper::Size() const {
  struct stat st {};
  if (::fstat(RealFile(), &st) != 0) return 0;
  return st.st_size;
}

std::uint32_t FileWrapper::Mode() const {
  struct stat st {};
  if (::fstat(RealFile(), &st) != 0) return 0;
  return st.st_mode;
}

std::int64_t FileWrapper::ModTime() const {
  struct stat st {};
  if (::fstat(RealFile(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool FileWrapper::IsDir() const {
  struct stat st {};
  if (::fstat(RealFile(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

FsError FileWrapper::Truncate(std::int64_t size) {
  int rc;
  do {
    rc = ::ftruncate(RealFile(), size);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return lastPathError("truncate", name_);
  return FsError::none();
}

}  // namespace lark::svc
