/*
 * In-memory doubles for driving the SFTP engine in unit tests. A test feeds framed request
 * packets, built with PacketBuilder and the helpers, into a MemoryStream. The code under test
 * reads them and calls the FakeFs handlers, which record each FileRequest and answer from the
 * tables the test filled in. Replies land in the stream's output, where the test waits with
 * wait_output, cuts them apart with split_replies and reads them with parse_status, parse_names,
 * reply_id and reply_string. FakeFs keeps its recorded lists and file contents under one mutex,
 * and counts running ReadAt/WriteAt calls so Close can report them.
 */
#pragma once
// Test doubles for the SFTP engine: an in-memory byte stream, an in-memory
// handler set that records every FileRequest it receives, and a small raw
// client that builds request packets and splits the reply stream.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sftp/engine.h"
#include "platform/sftp/handler.h"
#include "platform/sftp/protocol.h"
#include "platform/wire/reader.h"
#include "platform/wire/writer.h"

namespace lark::sftp::testing {

using Bytes = std::vector<std::uint8_t>;

// A ByteStream whose input is fed by the test and whose output is kept.
class MemoryStream : public ByteStream {
 public:
  // `chunk` caps the bytes one read() returns, to exercise partial reads.
  explicit MemoryStream(Bytes input = {}, bool ended = true, std::size_t chunk = 7)
      : input_(std::move(input)), input_ended_(ended), chunk_(chunk) {}

  // Blocks while no unread input is buffered, the input is not ended and the stream is open.
  // Returns 0 as end of stream once it is closed or the input is drained. Otherwise it returns at
  // most min(buffer size, unread bytes, chunk_): with 20 bytes fed, chunk 7 and a 64-byte buffer,
  // reads give 7, 7 and 6, then 0 after end_input.
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pos_ < input_.size() || input_ended_ || closed_; });
    // A closed stream reports end of stream even when fed bytes are still unread.
    if (closed_ || pos_ >= input_.size()) return std::size_t{0};
    const std::size_t n = std::min({buffer.size(), input_.size() - pos_, chunk_});
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer.begin());
    pos_ += n;
    return n;
  }
  // Appends to output and wakes every waiter so wait_output re-checks its predicate; after close()
  // or fail_writes() it fails and output is left as it was.
  Status write(std::span<const std::uint8_t> data) override {
    std::lock_guard lock(mu_);
    if (closed_ || fail_writes_) return Error{"write on closed stream"};
    output_.insert(output_.end(), data.begin(), data.end());
    cv_.notify_all();
    return Status::Ok();
  }
  // Wakes a blocked read(), which then returns 0; any later write() fails.
  void close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  // May be called from the test thread while read() blocks on another thread; the notify lets that
  // read pick up the new bytes.
  void feed(const Bytes& bytes) {
    std::lock_guard lock(mu_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    cv_.notify_all();
  }
  // After this, read() returns 0 once the fed bytes are used up instead of waiting for more.
  void end_input() {
    std::lock_guard lock(mu_);
    input_ended_ = true;
    cv_.notify_all();
  }
  // Needs no notify: only later write() calls look at the flag.
  void fail_writes() {
    std::lock_guard lock(mu_);
    fail_writes_ = true;
  }
  // Returns a copy taken under the lock, so the caller holds a snapshot that later writes do not
  // change.
  Bytes output() {
    std::lock_guard lock(mu_);
    return output_;
  }
  // Waits until `done(output)` holds; false when `limit` passed first.
  bool wait_output(const std::function<bool(const Bytes&)>& done, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    // The predicate is checked before the first wait and after every notify, and it runs with mu_
    // held, so `done` must not call output(), closed() or any other locking member of this stream.
    return cv_.wait_for(lock, limit, [&] { return done(output_); });
  }
  bool closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Bytes input_;
  // Index of the next unread input byte; input_ only grows, so fed bytes are never dropped.
  std::size_t pos_ = 0;
  // While false, a drained read() waits for feed(); the default of true makes a stream built with
  // fixed input end after it.
  bool input_ended_;
  std::size_t chunk_;
  Bytes output_;
  bool closed_ = false;
  bool fail_writes_ = false;
};

class FakeFs;

// A snapshot list that follows the ListAt contract.
class FakeLister : public ListerAt {
 public:
  // Holds its own copy of the entries, so changes to the FakeFs tables after Filelist do not reach
  // an open lister.
  explicit FakeLister(std::vector<FileInfo> entries) : entries_(std::move(entries)) {}
  // A negative offset or one at or past the end gives 0 entries with EOF. A short fill returns EOF
  // together with the entries, while an exact fill returns no error and the end shows on the next
  // call. With 5 entries and a 2-slot buffer: offset 0 gives 2, offset 2 gives 2, offset 4 gives 1
  // plus EOF.
  IoResult ListAt(std::span<FileInfo> buffer, std::int64_t offset) override {
    if (offset < 0 || static_cast<std::size_t>(offset) >= entries_.size()) return {0, FsError::eof()};
    const std::size_t n = std::min(buffer.size(), entries_.size() - static_cast<std::size_t>(offset));
    std::copy_n(entries_.begin() + offset, n, buffer.begin());
    return {n, n < buffer.size() ? FsError::eof() : FsError::none()};
  }

 private:
  std::vector<FileInfo> entries_;
};

// An in-memory handler set. Files are byte strings by path; directories,
// status answers and links are tables the test fills in.
class FakeFs : public FileReadHandler, public FileWriteHandler, public FileCmdHandler, public FileListHandler {
 public:
  // Cap enforced by WriteAt on offset plus length: 16777216 bytes.
  static constexpr std::uint64_t kMaxFileSize = 1 << 24;

  // Contents keyed by the full request path; the error paths built from substr(1) leave out its
  // first character.
  std::map<std::string, std::string> files;
  // Entries answered to a "List" request for that path.
  std::map<std::string, std::vector<FileInfo>> dirs;
  // The single entry answered to a "Stat" request for that path.
  std::map<std::string, FileInfo> stats;
  // Link path to target name, answered to "Readlink".
  std::map<std::string, std::string> links;
  FsError cmd_result;    // what Filecmd returns
  FsError close_result;  // what every Close returns
  FsError list_error;    // when set, what Filelist("List") returns
  // Called at the start of every ReadAt / WriteAt, outside any lock.
  std::function<void(std::int64_t offset)> on_read;
  std::function<void(std::int64_t offset)> on_write;
  // Called by Close with the number of ReadAt/WriteAt calls still running.
  std::function<void(int in_progress)> on_close;

  // The same object serves all four handler roles, so it must outlive every use of the returned
  // Handlers.
  Handlers handlers() { return {this, this, this, this}; }

  // Every request in arrival order, failed opens included, because each handler records before it
  // checks anything.
  std::vector<FileRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Offsets of all ReadAt calls across all handles in call order, negative ones included.
  std::vector<std::int64_t> read_offsets() {
    std::lock_guard lock(mu_);
    return read_offsets_;
  }
  // Uses operator[], so asking for an unknown path adds it with empty contents and a later
  // Fileread of it succeeds.
  std::string file(const std::string& path) {
    std::lock_guard lock(mu_);
    return files[path];
  }
  // Count of Close calls on all handles; atomic, so it is read without mu_.
  int closes() const { return closes_.load(); }

  // A path missing from `files` fails with ENOENT; otherwise the handle refers to the path and
  // sees its contents as they are at each read.
  Outcome<std::unique_ptr<FileHandle>> Fileread(const FileRequest& r) override {
    record(r);
    std::lock_guard lock(mu_);
    if (!files.count(r.Filepath)) return {nullptr, FsError::path_error("open", r.Filepath.substr(1), ENOENT)};
    return {std::make_unique<File>(*this, r.Filepath), FsError::none()};
  }
  // Opens an existing file, or creates one when the truncate flag is set; no other flag is
  // checked. With truncate an existing file is emptied, and without it a missing path fails with
  // ENOENT.
  Outcome<std::unique_ptr<FileHandle>> Filewrite(const FileRequest& r) override {
    record(r);
    std::lock_guard lock(mu_);
    if (!files.count(r.Filepath) && (r.Flags & kOpenTruncate) == 0) {
      return {nullptr, FsError::path_error("open", r.Filepath.substr(1), ENOENT)};
    }
    if (r.Flags & kOpenTruncate) files[r.Filepath].clear();
    return {std::make_unique<File>(*this, r.Filepath), FsError::none()};
  }
  // Every command method gets cmd_result, and no table is changed.
  FsError Filecmd(const FileRequest& r) override {
    record(r);
    return cmd_result;
  }
  // Chooses the answer by r.Method; a method other than List, Stat and Readlink gets a null lister
  // with no error.
  Outcome<std::unique_ptr<ListerAt>> Filelist(const FileRequest& r) override {
    record(r);
    std::lock_guard lock(mu_);
    if (r.Method == "List") {
      if (!list_error.ok()) return {nullptr, list_error};
      auto it = dirs.find(r.Filepath);
      // A path missing from `dirs` fails with ENOTDIR and carries no path.
      if (it == dirs.end()) return {nullptr, FsError::from_errno(ENOTDIR)};
      return {std::make_unique<FakeLister>(it->second), FsError::none()};
    }
    if (r.Method == "Stat") {
      auto it = stats.find(r.Filepath);
      if (it == stats.end()) return {nullptr, FsError::path_error("stat", r.Filepath.substr(1), ENOENT)};
      return {std::make_unique<FakeLister>(std::vector<FileInfo>{it->second}), FsError::none()};
    }
    if (r.Method == "Readlink") {
      auto it = links.find(r.Filepath);
      if (it == links.end()) return {nullptr, FsError::path_error("readlink", r.Filepath.substr(1), EINVAL)};
      // Only the target name is set; the other FileInfo fields keep their defaults.
      FileInfo target;
      target.name = it->second;
      return {std::make_unique<FakeLister>(std::vector<FileInfo>{target}), FsError::none()};
    }
    return {nullptr, FsError::none()};
  }

 private:
  // A handle keeps a reference to its FakeFs and the path, so writes made through other handles or
  // by the test show in later reads.
  class File : public FileHandle {
   public:
    File(FakeFs& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    // Counts itself busy for the whole call. It records the offset under the lock, then runs
    // on_read with no lock held, so the hook may block or call FakeFs accessors without deadlock.
    IoResult ReadAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
      Busy busy(fs_);
      {
        std::lock_guard lock(fs_.mu_);
        fs_.read_offsets_.push_back(offset);
      }
      if (fs_.on_read) fs_.on_read(offset);
      if (offset < 0) return {0, FsError::plain("readat " + path_ + ": negative offset")};
      std::lock_guard lock(fs_.mu_);
      const std::string& data = fs_.files[path_];
      // At or past the end it returns 0 bytes with EOF, but an empty buffer gets a default FsError
      // instead.
      if (static_cast<std::uint64_t>(offset) >= data.size()) return {0, buffer.empty() ? FsError{} : FsError::eof()};
      const std::size_t n = std::min(buffer.size(), data.size() - static_cast<std::size_t>(offset));
      std::copy_n(data.begin() + offset, n, buffer.begin());
      // A short read returns EOF with the bytes: with 10 bytes stored, offset 6 and an 8-byte
      // buffer, it copies 4 bytes and reports EOF.
      return {n, n < buffer.size() ? FsError::eof() : FsError::none()};
    }
    IoResult WriteAt(std::span<const std::uint8_t> data, std::int64_t offset) override {
      Busy busy(fs_);
      if (fs_.on_write) fs_.on_write(offset);
      if (offset < 0) return {0, FsError::plain("writeat " + path_ + ": negative offset")};
      // Like a file system with a size limit: no allocation sized by the peer.
      if (static_cast<std::uint64_t>(offset) + data.size() > kMaxFileSize) {
        return {0, FsError::path_error("write", path_, EFBIG)};
      }
      std::lock_guard lock(fs_.mu_);
      std::string& file = fs_.files[path_];
      const auto end = static_cast<std::size_t>(offset) + data.size();
      // A gap before the offset is filled with zero bytes: writing 2 bytes at offset 5 into a
      // 3-byte file gives 7 bytes, with bytes 3 and 4 zero.
      if (file.size() < end) file.resize(end, '\0');
      std::copy(data.begin(), data.end(), file.begin() + offset);
      return {data.size(), FsError::none()};
    }
    // Reports the number of ReadAt/WriteAt calls still running before counting itself, so a test
    // can see whether any I/O overlapped the Close. The file is left in the table, and every call
    // returns close_result.
    FsError Close() override {
      if (fs_.on_close) fs_.on_close(fs_.busy_.load());
      ++fs_.closes_;
      return fs_.close_result;
    }

   private:
    // Scope guard that undoes its increment on every return path, the early error returns
    // included.
    struct Busy {
      explicit Busy(FakeFs& fs) : fs_(fs) { ++fs_.busy_; }
      ~Busy() { --fs_.busy_; }
      FakeFs& fs_;
    };
    FakeFs& fs_;
    std::string path_;
  };

  // Takes mu_ itself, so handlers call it before taking the lock; the mutex is not recursive.
  void record(const FileRequest& r) {
    std::lock_guard lock(mu_);
    requests_.push_back(r);
  }

  // Guards requests_, read_offsets_ and the table reads and writes the handlers and accessors
  // make; a test that touches the public tables directly does so without it.
  std::mutex mu_;
  std::vector<FileRequest> requests_;
  std::vector<std::int64_t> read_offsets_;
  std::atomic<int> closes_{0};
  // Number of ReadAt/WriteAt calls now running, raised and lowered by Busy.
  std::atomic<int> busy_{0};
};

// Builds request packets (draft-ietf-secsh-filexfer-02 s4-s8).
class PacketBuilder {
 public:
  // Writes a zero length placeholder and the type byte; done() later patches the placeholder.
  PacketBuilder(PacketType type) { out_.u32(0).u8(static_cast<std::uint8_t>(type)); }  // NOLINT
  PacketBuilder& u32(std::uint32_t v) {
    out_.u32(v);
    return *this;
  }
  PacketBuilder& u64(std::uint64_t v) {
    out_.u64(v);
    return *this;
  }
  PacketBuilder& str(std::string_view s) {
    out_.string(s);
    return *this;
  }
  PacketBuilder& raw(const Bytes& b) {
    out_.raw(b);
    return *this;
  }
  // Patches the first four bytes with the size of everything after them: an Init with one u32 is 9
  // bytes, so its length field holds 5.
  Bytes done() {
    Bytes b = out_.take();
    wire::put_u32(b.data(), static_cast<std::uint32_t>(b.size() - 4));
    return b;
  }

 private:
  wire::WireWriter out_;
};

// Joins several packets into one buffer so a test can feed them in a single call.
inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Asks for protocol version 3.
inline Bytes init_packet() { return PacketBuilder(PacketType::Init).u32(3).done(); }
inline Bytes path_packet(PacketType type, std::uint32_t id, std::string_view path) {
  return PacketBuilder(type).u32(id).str(path).done();
}
inline Bytes handle_packet(PacketType type, std::uint32_t id, std::string_view handle) {
  return PacketBuilder(type).u32(id).str(handle).done();
}
// The trailing zero is the attribute flags word of an attribute block with no fields.
inline Bytes open_packet(std::uint32_t id, std::string_view path, std::uint32_t flags) {
  return PacketBuilder(PacketType::Open).u32(id).str(path).u32(flags).u32(0).done();
}
inline Bytes read_packet(std::uint32_t id, std::string_view handle, std::uint64_t offset, std::uint32_t len) {
  return PacketBuilder(PacketType::Read).u32(id).str(handle).u64(offset).u32(len).done();
}
// The data goes out as a length-prefixed string after the 64-bit offset.
inline Bytes write_packet(std::uint32_t id, std::string_view handle, std::uint64_t offset, std::string_view data) {
  return PacketBuilder(PacketType::Write).u32(id).str(handle).u64(offset).str(data).done();
}
inline Bytes two_path_packet(PacketType type, std::uint32_t id, std::string_view a, std::string_view b) {
  return PacketBuilder(type).u32(id).str(a).str(b).done();
}
// Each argument follows the extension name as its own length-prefixed string.
inline Bytes extended_packet(std::uint32_t id, std::string_view name, std::vector<std::string_view> args) {
  PacketBuilder b(PacketType::Extended);
  b.u32(id).str(name);
  for (auto a : args) b.str(a);
  return b.done();
}

// One reply packet: its type and the bytes after the type.
struct ReplyPacket {
  std::uint8_t type = 0;
  Bytes body;
};

// Splits a reply stream into packets; stops at a packet cut short.
inline std::vector<ReplyPacket> split_replies(const Bytes& stream) {
  std::vector<ReplyPacket> out;
  wire::WireReader in(stream);
  while (in.remaining() > 0) {
    auto packet = in.string();
    if (!in.ok() || packet.empty()) break;
    // The first byte of a packet is its type; the rest becomes the body.
    out.push_back({packet[0], Bytes(packet.begin() + 1, packet.end())});
  }
  return out;
}

struct StatusFields {
  std::uint32_t id = 0;
  std::uint32_t code = 0;
  std::string message;
  std::string language;
};
// Reads id, code, message and language in that order; p.type is not checked, so the caller makes
// sure it is a STATUS reply.
inline StatusFields parse_status(const ReplyPacket& p) {
  wire::WireReader in(p.body);
  StatusFields s;
  s.id = in.u32();
  s.code = in.u32();
  s.message = std::string(in.string_view());
  s.language = std::string(in.string_view());
  return s;
}

struct NameEntry {
  std::string name;
  std::string long_name;
  Bytes attrs;  // the attribute block, flags included
};
// Reads a NAME reply whose entries carry either full attributes (flags 0x0D)
// or the flags word 0 alone.
inline std::vector<NameEntry> parse_names(const ReplyPacket& p, std::uint32_t* id = nullptr) {
  // The first u32 of every reply body is the request id, passed back through `id` when the pointer
  // is given.
  wire::WireReader in(p.body);
  const std::uint32_t request = in.u32();
  if (id) *id = request;
  const std::uint32_t count = in.u32();
  std::vector<NameEntry> out;
  // Stops when the reader fails, so a short body yields fewer entries than `count`.
  for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
    NameEntry e;
    e.name = std::string(in.string_view());
    e.long_name = std::string(in.string_view());
    const std::size_t start = in.position();
    const std::uint32_t flags = in.u32();
    // Flags 0x0D are followed by 20 bytes (8+4+4+4), which are skipped. Any other flags value is
    // treated as having nothing after it, so attrs then holds the flags word alone.
    if (flags == 0x0D) (void)in.bytes(8 + 4 + 4 + 4);
    // Copies from the flags word to the reader's current position, so attrs holds the whole
    // attribute block as it was sent.
    auto span = std::span<const std::uint8_t>(p.body).subspan(start, in.position() - start);
    e.attrs.assign(span.begin(), span.end());
    out.push_back(std::move(e));
  }
  return out;
}

inline std::uint32_t reply_id(const ReplyPacket& p) {
  wire::WireReader in(p.body);
  return in.u32();
}

// The string field of a HANDLE or DATA reply.
inline std::string reply_string(const ReplyPacket& p) {
  wire::WireReader in(p.body);
  (void)in.u32();
  return std::string(in.string_view());
}

}  // namespace lark::sftp::testing
