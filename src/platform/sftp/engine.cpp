// The SFTP version 3 server engine (draft-ietf-secsh-filexfer-02).
//
// Threads of one run:
//   - the caller of run() reads packets, decodes them, numbers them in
//     arrival order and dispatches them;
//   - kTransferWorkers workers serve READ and WRITE, fed through a queue of
//     kTransferQueue entries;
//   - one command worker serves everything that calls a handler (and the
//     handle-table requests CLOSE and READDIR), handed one request at a time.
// Replies pass through a sequencer that writes them strictly in request
// order. A semaphore bounds the requests that are decoded but not yet
// answered, so a slow early request cannot make later replies pile up.
#include "platform/sftp/engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <semaphore>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "platform/sftp/names.h"
#include "platform/sftp/protocol.h"
#include "platform/wire/limits.h"
#include "platform/wire/reader.h"
#include "platform/wire/writer.h"

namespace lark::sftp {
namespace {

using wire::WireReader;
using wire::WireWriter;

// Requests decoded but not yet answered: the transfer queue and workers, the
// command hand-over slot and worker, and one answered by the reader itself.
constexpr std::ptrdiff_t kMaxOutstanding =
    static_cast<std::ptrdiff_t>(limits::kTransferQueue + limits::kTransferWorkers + 3);

enum class OpenKind { Read, Write, List };

// A request that owns a handle: what its open returned and the listing offset.
struct OpenRequest {
  FileRequest request;  // fixed once the handle is in the table
  OpenKind kind = OpenKind::Read;
  std::shared_mutex mu;  // guards the fields below; I/O holds it shared, CLOSE exclusive
  std::unique_ptr<FileHandle> file;
  std::unique_ptr<ListerAt> lister;
  std::int64_t offset = 0;
  bool closed = false;
};

// One decoded request. The spans point into `packet`, which it owns.
struct Request {
  std::uint64_t seq = 0;
  PacketType type{};
  std::uint32_t id = 0;
  std::vector<std::uint8_t> packet;
  std::string path;   // cleaned
  std::string path2;  // cleaned
  std::string handle;
  std::string_view extension;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t flags = 0;
  std::span<const std::uint8_t> data;  // WRITE data, or SETSTAT attributes after the flags
};

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  void push(T value) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return items_.size() < capacity_; });
    items_.push_back(std::move(value));
    not_empty_.notify_one();
  }
  // False once the queue is closed and empty.
  bool pop(T& out) {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return true;
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    not_empty_.notify_all();
  }

 private:
  std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  bool closed_ = false;
};

bool is_served(std::uint8_t type) {
  return (type >= static_cast<std::uint8_t>(PacketType::Open) &&
          type <= static_cast<std::uint8_t>(PacketType::Symlink)) ||
         type == static_cast<std::uint8_t>(PacketType::Init) || type == static_cast<std::uint8_t>(PacketType::Extended);
}

// Decodes the fields of a served request type (draft-ietf-secsh-filexfer-02
// s4-s8). Trailing bytes are ignored, as are the attributes of OPEN and MKDIR.
bool decode(Request& r) {
  WireReader in(r.packet);
  r.type = static_cast<PacketType>(in.u8());
  auto path = [&] { return clean_request_path(in.string_view()); };
  auto handle = [&] { return std::string(in.string_view()); };
  if (r.type == PacketType::Init) {
    (void)in.u32();  // the client's version is not examined
    return in.ok();
  }
  r.id = in.u32();
  switch (r.type) {
    case PacketType::Open:
      r.path = path();
      r.flags = in.u32();
      break;
    case PacketType::Close:
    case PacketType::Readdir:
    case PacketType::Fstat:
      r.handle = handle();
      break;
    case PacketType::Read:
      r.handle = handle();
      r.offset = in.u64();
      r.length = in.u32();
      break;
    case PacketType::Write:
      r.handle = handle();
      r.offset = in.u64();
      r.data = in.string();
      break;
    case PacketType::Lstat:
    case PacketType::Stat:
    case PacketType::Opendir:
    case PacketType::Remove:
    case PacketType::Rmdir:
    case PacketType::Realpath:
    case PacketType::Readlink:
      r.path = path();
      break;
    case PacketType::Setstat:
      r.path = path();
      r.flags = in.u32();
      r.data = in.rest();
      break;
    case PacketType::Fsetstat:
      r.handle = handle();
      r.flags = in.u32();
      r.data = in.rest();
      break;
    case PacketType::Mkdir:
      r.path = path();
      r.flags = in.u32();
      break;
    case PacketType::Rename:
    case PacketType::Symlink:
      r.path = path();
      r.path2 = path();
      break;
    case PacketType::Extended:
      r.extension = in.string_view();
      if (r.extension == kExtPosixRename || r.extension == kExtHardlink) {
        r.path = path();
        r.path2 = path();
      }
      break;
    default:
      return false;
  }
  return in.ok();
}

// A reply packet: the length field is filled in by finish().
class Reply {
 public:
  explicit Reply(PacketType type) { out_.u32(0).u8(static_cast<std::uint8_t>(type)); }
  WireWriter& out() { return out_; }
  std::vector<std::uint8_t> finish() {
    auto bytes = out_.take();
    wire::put_u32(bytes.data(), static_cast<std::uint32_t>(bytes.size() - 4));
    return bytes;
  }

 private:
  WireWriter out_;
};

std::vector<std::uint8_t> status_reply(std::uint32_t id, const FsError& error) {
  const StatusReply status = status_for(error);
  Reply reply(PacketType::Status);
  reply.out().u32(id).u32(status.code).string(status.message).string("");
  return reply.finish();
}

std::vector<std::uint8_t> failure(std::uint32_t id, std::string text) {
  return status_reply(id, FsError::plain(std::move(text)));
}

std::vector<std::uint8_t> version_reply() {
  Reply reply(PacketType::Version);
  reply.out()
      .u32(kProtocolVersion)
      .string(kExtHardlink)
      .string("1")
      .string(kExtPosixRename)
      .string("1")
      .string(kExtStatvfs)
      .string("2");
  return reply.finish();
}

// A NAME reply with one entry whose file name and long name are both `name`.
std::vector<std::uint8_t> single_name_reply(std::uint32_t id, std::string_view name) {
  Reply reply(PacketType::Name);
  reply.out().u32(id).u32(1).string(name).string(name);
  put_empty_attrs(reply.out());
  return reply.finish();
}

}  // namespace

struct Engine::Impl {
  Impl(ByteStream& s, Handlers h, EngineOptions o) : stream(s), handlers(h), options(std::move(o)) {}

  ByteStream& stream;
  Handlers handlers;
  EngineOptions options;
  std::atomic<bool> ran{false};

  // Handle table; the counter is touched by the command worker only.
  std::shared_mutex table_mu;
  std::map<std::string, std::shared_ptr<OpenRequest>> table;
  std::uint64_t handles_issued = 0;

  // Requests handed on and requests answered, for the CLOSE barrier and the end of a run.
  std::mutex flight_mu;
  std::condition_variable flight_cv;
  std::uint64_t dispatched = 0;
  std::uint64_t completed = 0;

  // The reply sequencer.
  std::mutex seq_mu;
  std::map<std::uint64_t, std::vector<std::uint8_t>> waiting;
  std::uint64_t next_to_send = 0;
  std::counting_semaphore<kMaxOutstanding> slots{kMaxOutstanding};

  BoundedQueue<std::unique_ptr<Request>> transfers{limits::kTransferQueue};
  BoundedQueue<std::unique_ptr<Request>> commands{1};

  std::chrono::system_clock::time_point now() const {
    return options.now ? options.now() : std::chrono::system_clock::now();
  }

  // --- reading -------------------------------------------------------------

  enum class Fill { Full, Eof, Partial, Error };
  Fill read_full(std::span<std::uint8_t> buffer, std::string& error) {
    std::size_t got = 0;
    while (got < buffer.size()) {
      auto n = stream.read(buffer.subspan(got));
      if (!n.ok()) {
        error = n.error().message;
        return Fill::Error;
      }
      if (*n == 0) return got == 0 ? Fill::Eof : Fill::Partial;
      got += std::min(*n, buffer.size() - got);
    }
    return Fill::Full;
  }

  // Reads and dispatches packets until the run ends; sets close_stream when
  // a request could not be decoded.
  RunResult read_loop(bool& close_stream) {
    using Kind = RunResult::Kind;
    std::uint64_t seq = 0;
    while (true) {
      std::uint8_t length_field[4];
      std::string error;
      switch (read_full(length_field, error)) {
        case Fill::Full:
          break;
        case Fill::Eof:
          return {Kind::EndOfStream, "EOF"};
        case Fill::Partial:
          return {Kind::Failure, "unexpected EOF"};
        case Fill::Error:
          return {Kind::Failure, error};
      }
      const std::uint32_t length = wire::get_u32(length_field);
      if (length > limits::kMaxSftpPacket) return {Kind::Failure, "packet too long"};
      if (length == 0) return {Kind::Failure, "packet too short"};

      auto request = std::make_unique<Request>();
      request->packet.resize(length);
      switch (read_full(request->packet, error)) {
        case Fill::Full:
          break;
        case Fill::Eof:
          return {Kind::EndOfStream, "EOF"};
        case Fill::Partial:
          return {Kind::Failure, "unexpected EOF"};
        case Fill::Error:
          return {Kind::Failure, error};
      }
      const std::uint8_t type = request->packet[0];
      if (!is_served(type)) {
        close_stream = true;
        return {Kind::Failure, "unhandled packet type: " + std::string(packet_type_name(type))};
      }
      if (!decode(*request)) {
        close_stream = true;
        return {Kind::Failure, "packet too short"};
      }
      request->seq = seq++;
      dispatch(std::move(request));
    }
  }

  void dispatch(std::unique_ptr<Request> r) {
    slots.acquire();
    if (r->type == PacketType::Close) {
      // Every request handed on before a CLOSE completes before it runs.
      std::unique_lock lock(flight_mu);
      flight_cv.wait(lock, [&] { return completed == dispatched; });
    }
    {
      std::lock_guard lock(flight_mu);
      ++dispatched;
    }
    switch (r->type) {
      case PacketType::Init:
        finish(*r, version_reply());
        return;
      case PacketType::Realpath:
        finish(*r, single_name_reply(r->id, r->path));
        return;
      case PacketType::Extended:
        if (r->extension != kExtPosixRename && r->extension != kExtHardlink) {
          finish(*r, status_reply(r->id, FsError::unsupported()));
          return;
        }
        break;
      case PacketType::Read:
      case PacketType::Write:
        transfers.push(std::move(r));
        return;
      default:
        break;
    }
    commands.push(std::move(r));
  }

  // --- answering -----------------------------------------------------------

  void finish(Request& r, std::vector<std::uint8_t> reply) {
    const std::uint64_t seq = r.seq;
    r.packet = {};  // the packet is no longer needed once the reply exists
    r.data = {};
    {
      std::lock_guard lock(seq_mu);
      waiting.emplace(seq, std::move(reply));
      while (!waiting.empty() && waiting.begin()->first == next_to_send) {
        auto node = waiting.extract(waiting.begin());
        (void)stream.write(node.mapped());  // a failed write ends nothing; the reader sees the end
        ++next_to_send;
        slots.release();
      }
    }
    std::lock_guard lock(flight_mu);
    ++completed;
    flight_cv.notify_all();
  }

  void transfer_worker() {
    std::unique_ptr<Request> r;
    while (transfers.pop(r)) {
      finish(*r, r->type == PacketType::Read ? serve_read(*r) : serve_write(*r));
      r.reset();
    }
  }

  void command_worker() {
    std::unique_ptr<Request> r;
    while (commands.pop(r)) {
      finish(*r, serve_command(*r));
      r.reset();
    }
  }

  std::shared_ptr<OpenRequest> find(const std::string& handle) {
    std::shared_lock lock(table_mu);
    auto it = table.find(handle);
    return it == table.end() ? nullptr : it->second;
  }

  std::vector<std::uint8_t> serve_read(const Request& r) {
    auto open = find(r.handle);
    if (!open) return failure(r.id, "bad file descriptor");
    if (open->kind != OpenKind::Read) return failure(r.id, "unexpected read packet");
    std::shared_lock lock(open->mu);
    if (open->closed || !open->file) return failure(r.id, "bad file descriptor");

    // The data is read straight into the DATA reply, behind its header.
    constexpr std::size_t kHeader = 4 + 1 + 4 + 4;
    const std::size_t want = std::min<std::size_t>(r.length, limits::kMaxSftpRead);
    std::vector<std::uint8_t> reply(kHeader + want);
    const IoResult io =
        open->file->ReadAt(std::span(reply).subspan(kHeader, want), static_cast<std::int64_t>(r.offset));
    const std::size_t count = std::min(io.count, want);
    const bool eof = io.error.kind == FsError::Kind::Eof;
    if (!io.error.ok() && !(eof && (count > 0 || want == 0))) return status_reply(r.id, io.error);
    reply.resize(kHeader + count);
    wire::put_u32(reply.data(), static_cast<std::uint32_t>(reply.size() - 4));
    reply[4] = static_cast<std::uint8_t>(PacketType::Data);
    wire::put_u32(reply.data() + 5, r.id);
    wire::put_u32(reply.data() + 9, static_cast<std::uint32_t>(count));
    return reply;
  }

  std::vector<std::uint8_t> serve_write(const Request& r) {
    auto open = find(r.handle);
    if (!open) return failure(r.id, "bad file descriptor");
    if (open->kind != OpenKind::Write) return failure(r.id, "unexpected write packet");
    std::shared_lock lock(open->mu);
    if (open->closed || !open->file) return failure(r.id, "bad file descriptor");
    // The data goes to the handler from the received packet, uncopied.
    const IoResult io = open->file->WriteAt(r.data, static_cast<std::int64_t>(r.offset));
    return status_reply(r.id, io.error);
  }

  std::vector<std::uint8_t> serve_command(const Request& r) {
    switch (r.type) {
      case PacketType::Open:
        return serve_open(r);
      case PacketType::Opendir:
        return serve_opendir(r);
      case PacketType::Close:
        return serve_close(r);
      case PacketType::Readdir:
        return serve_readdir(r);
      case PacketType::Stat:
      case PacketType::Lstat:  // served as a status query that follows links
        return serve_single(r.id, request_for("Stat", r.path), false);
      case PacketType::Fstat: {
        auto open = find(r.handle);
        if (!open) return failure(r.id, "bad file descriptor");
        return serve_single(r.id, request_for("Stat", open->request.Filepath), false);
      }
      case PacketType::Readlink:
        return serve_single(r.id, request_for("Readlink", r.path), true);
      case PacketType::Setstat:
        return command(r.id, setstat_request(r.path, r));
      case PacketType::Fsetstat: {
        auto open = find(r.handle);
        if (!open) return failure(r.id, "bad file descriptor");
        return command(r.id, setstat_request(open->request.Filepath, r));
      }
      case PacketType::Remove:
        return command(r.id, request_for("Remove", r.path));
      case PacketType::Rmdir:
        return command(r.id, request_for("Rmdir", r.path));
      case PacketType::Mkdir:
        return command(r.id, request_for("Mkdir", r.path));  // attributes unused
      case PacketType::Rename:
        return command(r.id, request_for("Rename", r.path, r.path2));
      case PacketType::Symlink:
        return command(r.id, request_for("Symlink", r.path, r.path2));
      case PacketType::Extended:
        return command(r.id, request_for(r.extension == kExtHardlink ? "Link" : "Rename", r.path, r.path2));
      default:
        return status_reply(r.id, FsError::unsupported());
    }
  }

  static FileRequest request_for(std::string method, std::string path, std::string target = {}) {
    FileRequest fr;
    fr.Method = std::move(method);
    fr.Filepath = std::move(path);
    fr.Target = std::move(target);
    return fr;
  }

  static FileRequest setstat_request(std::string path, const Request& r) {
    FileRequest fr = request_for("Setstat", std::move(path));
    fr.Flags = r.flags;
    fr.Attrs.assign(r.data.begin(), r.data.end());
    return fr;
  }

  std::vector<std::uint8_t> command(std::uint32_t id, const FileRequest& fr) {
    if (handlers.cmd == nullptr) return status_reply(id, FsError::unsupported());
    return status_reply(id, handlers.cmd->Filecmd(fr));
  }

  std::shared_ptr<OpenRequest> add_handle(std::uint64_t number, FileRequest fr, OpenKind kind) {
    auto open = std::make_shared<OpenRequest>();
    open->request = std::move(fr);
    open->kind = kind;
    std::lock_guard lock(table_mu);
    table[std::to_string(number)] = open;
    return open;
  }

  std::vector<std::uint8_t> handle_reply(std::uint32_t id, std::uint64_t number) {
    Reply reply(PacketType::Handle);
    reply.out().u32(id).string(std::to_string(number));
    return reply.finish();
  }

  std::vector<std::uint8_t> serve_open(const Request& r) {
    // The handle number is taken first, so a failed open uses one up too.
    const std::uint64_t number = ++handles_issued;
    FileRequest fr = request_for("", r.path);
    fr.Flags = r.flags;
    const bool upload = (r.flags & (kOpenWrite | kOpenAppend | kOpenCreate | kOpenTruncate)) != 0;
    if (!upload && (r.flags & kOpenRead) == 0) return failure(r.id, "bad file flags");

    Outcome<std::unique_ptr<FileHandle>> out;
    if (upload) {
      fr.Method = "Put";
      if (handlers.write == nullptr) return status_reply(r.id, FsError::unsupported());
      out = handlers.write->Filewrite(fr);
    } else {
      fr.Method = "Get";
      if (handlers.read == nullptr) return status_reply(r.id, FsError::unsupported());
      out = handlers.read->Fileread(fr);
    }
    if (!out.error.ok()) return status_reply(r.id, out.error);
    auto open = add_handle(number, std::move(fr), upload ? OpenKind::Write : OpenKind::Read);
    {
      std::lock_guard lock(open->mu);
      open->file = std::move(out.value);
    }
    return handle_reply(r.id, number);
  }

  std::vector<std::uint8_t> serve_opendir(const Request& r) {
    const std::uint64_t number = ++handles_issued;
    FileRequest fr = request_for("List", r.path);
    if (handlers.list == nullptr) return status_reply(r.id, FsError::unsupported());
    auto out = handlers.list->Filelist(fr);
    if (out.error.kind == FsError::Kind::Errno) {
      // A bare error number names the directory it concerns.
      out.error = FsError::path_error("", fr.Filepath, out.error.err);
    }
    if (!out.error.ok()) return status_reply(r.id, out.error);
    auto open = add_handle(number, std::move(fr), OpenKind::List);
    {
      std::lock_guard lock(open->mu);
      open->lister = std::move(out.value);
    }
    return handle_reply(r.id, number);
  }

  std::vector<std::uint8_t> serve_close(const Request& r) {
    std::shared_ptr<OpenRequest> open;
    {
      std::lock_guard lock(table_mu);
      auto it = table.find(r.handle);
      if (it == table.end()) return failure(r.id, "bad file descriptor");
      open = std::move(it->second);
      table.erase(it);
    }
    return status_reply(r.id, close_open(*open));
  }

  // Closes what an open returned; waits for transfers still using it.
  static FsError close_open(OpenRequest& open) {
    std::lock_guard lock(open.mu);
    if (open.closed) return FsError::none();
    open.closed = true;
    open.lister.reset();
    if (!open.file) return FsError::none();
    FsError error = open.file->Close();
    open.file.reset();
    return error;
  }

  std::vector<std::uint8_t> serve_readdir(const Request& r) {
    auto open = find(r.handle);
    if (!open) return failure(r.id, "bad file descriptor");
    if (open->kind != OpenKind::List) return failure(r.id, "unexpected dir packet");
    std::lock_guard lock(open->mu);
    if (open->closed) return failure(r.id, "bad file descriptor");
    if (!open->lister) return status_reply(r.id, FsError::eof());

    std::vector<FileInfo> page(limits::kReaddirPage);
    const IoResult io = open->lister->ListAt(page, open->offset);
    const std::size_t count = std::min(io.count, page.size());
    open->offset += static_cast<std::int64_t>(count);
    if (!io.error.ok() && io.error.kind != FsError::Kind::Eof) return status_reply(r.id, io.error);
    if (count == 0) return status_reply(r.id, FsError::eof());

    const auto clock = now();
    Reply reply(PacketType::Name);
    reply.out().u32(r.id).u32(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
      reply.out().string(page[i].name).string(long_name(page[i], clock));
      put_attrs(reply.out(), page[i]);
    }
    return reply.finish();
  }

  // STAT, LSTAT, FSTAT and READLINK: the handler's list holds one entry.
  std::vector<std::uint8_t> serve_single(std::uint32_t id, const FileRequest& fr, bool readlink) {
    if (handlers.list == nullptr) return status_reply(id, FsError::unsupported());
    auto out = handlers.list->Filelist(fr);
    if (!out.error.ok()) return status_reply(id, out.error);
    if (!out.value) return status_reply(id, FsError::eof());
    FileInfo entry[1];
    const IoResult io = out.value->ListAt(entry, 0);
    if (!io.error.ok() && io.error.kind != FsError::Kind::Eof) return status_reply(id, io.error);
    if (io.count == 0) return status_reply(id, FsError::eof());
    if (readlink) return single_name_reply(id, entry[0].name);
    Reply reply(PacketType::Attrs);
    reply.out().u32(id);
    put_attrs(reply.out(), entry[0]);
    return reply.finish();
  }

  // Closes every handle still open; true when there was one.
  bool close_all_handles() {
    std::map<std::string, std::shared_ptr<OpenRequest>> left;
    {
      std::lock_guard lock(table_mu);
      left.swap(table);
    }
    for (auto& [handle, open] : left) (void)close_open(*open);
    return !left.empty();
  }
};

Engine::Engine(ByteStream& stream, Handlers handlers, EngineOptions options)
    : impl_(std::make_unique<Impl>(stream, handlers, std::move(options))) {}

Engine::~Engine() = default;

RunResult Engine::run() {
  Impl& s = *impl_;
  if (s.ran.exchange(true)) return {RunResult::Kind::Failure, "engine already ran"};

  std::vector<std::thread> workers;
  workers.reserve(limits::kTransferWorkers + 1);
  workers.emplace_back([&s] { s.command_worker(); });
  for (std::size_t i = 0; i < limits::kTransferWorkers; ++i) workers.emplace_back([&s] { s.transfer_worker(); });

  bool close_stream = false;
  RunResult result = s.read_loop(close_stream);

  // Let every request already decoded run to its reply.
  s.commands.close();
  s.transfers.close();
  for (auto& worker : workers) worker.join();
  if (close_stream) s.stream.close();

  if (s.close_all_handles() && result.kind == RunResult::Kind::EndOfStream) {
    result = {RunResult::Kind::Failure, "unexpected EOF"};
  }
  return result;
}

void Engine::close() { impl_->stream.close(); }

}  // namespace lark::sftp
