#pragma once
// The contract between the SFTP v3 engine and the file service behind it.
// The engine decodes requests, cleans their paths and calls one of four
// handler operations; the handler works on its own storage and returns a
// result and an FsError, which the engine maps to the status reply in one
// place (status_for in engine.h). Nothing here knows about files on disk.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lark::sftp {

// An error as the handlers report it. Its text and its status code are
// both derived from the kind:
//   Errno    "<description>"                       (a bare error number)
//   Path     "<op> <path>: <description>"          (a failed operation on one path)
//   TwoPath  "<op> <path> <path2>: <description>"  (a failed rename)
//   Plain    "<text>"
//   Eof      end of stream ("EOF")
//   Unsupported                                   ("operation unsupported")
// <description> is strerror(err) with a lower-case first letter.
struct FsError {
  enum class Kind { None, Errno, Path, TwoPath, Plain, Eof, Unsupported };
  Kind kind = Kind::None;
  int err = 0;  // errno for Errno, Path and TwoPath
  std::string op;
  std::string path;
  std::string path2;
  std::string text;  // for Plain

  bool ok() const { return kind == Kind::None; }
  std::string message() const;

  static FsError none() { return {}; }
  static FsError from_errno(int e) { return {Kind::Errno, e, {}, {}, {}, {}}; }
  static FsError path_error(std::string op, std::string path, int e) {
    return {Kind::Path, e, std::move(op), std::move(path), {}, {}};
  }
  static FsError two_path(std::string op, std::string a, std::string b, int e) {
    return {Kind::TwoPath, e, std::move(op), std::move(a), std::move(b), {}};
  }
  static FsError plain(std::string t) { return {Kind::Plain, 0, {}, {}, {}, std::move(t)}; }
  static FsError eof() { return {Kind::Eof, 0, {}, {}, {}, {}}; }
  static FsError unsupported() { return {Kind::Unsupported, 0, {}, {}, {}, {}}; }
};

// The system's description of an error number, first letter in lower case
// ("no such file or directory").
std::string describe_errno(int err);

// What the engine hands to a handler (see the engine's dispatch table).
struct FileRequest {
  std::string Method;    // "Get", "Put", "List", "Stat", "Readlink", "Setstat",
                         // "Rename", "Rmdir", "Remove", "Mkdir", "Link", "Symlink"
  std::string Filepath;  // cleaned: absolute, no "." / ".." / "//", no trailing "/"
  std::uint32_t Flags = 0;          // open flags (OPEN) or attribute flags (SETSTAT)
  std::vector<std::uint8_t> Attrs;  // SETSTAT: the bytes after the attribute flags
  std::string Target;               // second path of rename / link / symlink, cleaned
};

// Open-flag bits of SSH_FXP_OPEN.
inline constexpr std::uint32_t kOpenRead = 0x01;
inline constexpr std::uint32_t kOpenWrite = 0x02;
inline constexpr std::uint32_t kOpenAppend = 0x04;
inline constexpr std::uint32_t kOpenCreate = 0x08;
inline constexpr std::uint32_t kOpenTruncate = 0x10;
inline constexpr std::uint32_t kOpenExclusive = 0x20;

struct IoResult {
  std::size_t count = 0;
  FsError error;
};

// An open file returned by Fileread or Filewrite. ReadAt and WriteAt may be
// called concurrently from several threads with different offsets; Close is
// called exactly once, after every earlier ReadAt/WriteAt has returned.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  // Fills the whole buffer unless the file ends (error Eof) or fails.
  virtual IoResult ReadAt(std::span<std::uint8_t> buffer, std::int64_t offset) = 0;
  // Writes all of `data` unless it fails.
  virtual IoResult WriteAt(std::span<const std::uint8_t> data, std::int64_t offset) = 0;
  virtual FsError Close() = 0;
};

// One entry of a listing or a status answer.
struct FileInfo {
  std::string name;
  std::int64_t size = 0;
  std::uint32_t mode = 0;  // POSIX st_mode: type bits and permission bits
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  bool is_dir() const { return (mode & 0170000) == 0040000; }
};

// A snapshot list of entries read page by page.
class ListerAt {
 public:
  virtual ~ListerAt() = default;
  // Copies entries from `offset` on into `buffer`; the error is Eof when
  // fewer entries than the buffer holds were left (also when none were).
  virtual IoResult ListAt(std::span<FileInfo> buffer, std::int64_t offset) = 0;
};

template <class T>
struct Outcome {
  T value{};
  FsError error;
};

class FileReadHandler {
 public:
  virtual ~FileReadHandler() = default;
  virtual Outcome<std::unique_ptr<FileHandle>> Fileread(const FileRequest& r) = 0;
};
class FileWriteHandler {
 public:
  virtual ~FileWriteHandler() = default;
  virtual Outcome<std::unique_ptr<FileHandle>> Filewrite(const FileRequest& r) = 0;
};
class FileCmdHandler {
 public:
  virtual ~FileCmdHandler() = default;
  virtual FsError Filecmd(const FileRequest& r) = 0;
};
class FileListHandler {
 public:
  virtual ~FileListHandler() = default;
  virtual Outcome<std::unique_ptr<ListerAt>> Filelist(const FileRequest& r) = 0;
};

struct Handlers {
  FileReadHandler* read = nullptr;
  FileWriteHandler* write = nullptr;
  FileCmdHandler* cmd = nullptr;
  FileListHandler* list = nullptr;
};

}  // namespace lark::sftp
