#pragma once
// FileWrapper: an open local file handed to the SFTP engine as the reader of a
// download or the writer of an upload. Every read and write is positional
// (pread/pwrite), so the wrapper keeps no file position and needs no lock:
// the engine may call ReadAt and WriteAt from several transfer workers at
// once. Bytes moved are added to the process-wide transfer counters.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "platform/sftp/handler.h"

namespace lark::svc {

class FileWrapper final : public sftp::FileHandle {
 public:
  // Takes ownership of the open descriptor `fd`; `name` is the local path it
  // was opened with (used in error texts). A negative `fd` makes a wrapper
  // without a file.
  FileWrapper(int fd, std::string name);
  // Closes the file if Close was never called.
  ~FileWrapper() override;
  FileWrapper(const FileWrapper&) = delete;
  FileWrapper& operator=(const FileWrapper&) = delete;

  // The descriptor of the open file, or -1 once closed.
  int RealFile() const { return fd_.load(std::memory_order_acquire); }

  // Reads at `offset` until `buffer` is full, the file ends (error Eof, also
  // when nothing was read) or a read fails ("read <name>: ..."). A negative
  // offset fails at once. The count is added to the downloaded bytes in
  // every case. Safe to call concurrently.
  sftp::IoResult ReadAt(std::span<std::uint8_t> buffer, std::int64_t offset) override;
  // Writes all of `data` at `offset` ("write <name>: ..." on failure); the
  // file grows as needed. The count is added to the uploaded bytes in every
  // case. Safe to call concurrently.
  sftp::IoResult WriteAt(std::span<const std::uint8_t> data, std::int64_t offset) override;
  // Closes the file; a wrapper without a file gives EINVAL.
  sftp::FsError Close() override;

  // The wrapper itself as a positional writer; EINVAL for a directory, the
  // status query's error if that fails.
  sftp::Outcome<FileWrapper*> WriterAt();
  const std::string& Name() const { return name_; }
  // Each of these queries the open file afresh; a failed query (closed
  // wrapper) gives 0 / false.
  std::int64_t Size() const;
  std::uint32_t Mode() const;
  // Modification time in nanoseconds since 1970-01-01 UTC.
  std::int64_t ModTime() const;
  bool IsDir() const;
  // Sets the file's length ("truncate <name>: ..." on failure).
  sftp::FsError Truncate(std::int64_t size);

 private:
  std::atomic<int> fd_;
  std::string name_;
};

}  // namespace lark::svc
