// The connection protocol (RFC 4254) on top of the transport: the
// handshake driver, channel bookkeeping with flow control (s5.2), and the
// queues of channel-open, global and channel requests handed to the caller.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/ssh/messages.h"
#include "platform/ssh/server.h"
#include "platform/ssh/transport.h"
#include "platform/ssh/userauth.h"
#include "platform/wire/limits.h"
#include "platform/wire/reader.h"
#include "platform/wire/writer.h"

namespace lark::ssh {

namespace {

// Requests and opens that may wait for the caller; beyond these, opens are
// refused with "resource shortage" and requests answered with FAILURE.
constexpr std::size_t kMaxPendingOpens = 16;
// This is the limit for the global queue and, separately, for each channel's request queue.
constexpr std::size_t kMaxPendingRequests = 64;
// The largest payload of one CHANNEL_DATA we send, and the part of the
// client's maximum packet size left for the message header.
constexpr std::size_t kMaxDataChunk = 32768;
// Example: a client maximum packet of 32768 leaves 32704 bytes of payload per DATA packet.
constexpr std::size_t kHeaderMargin = 64;
// Bytes handed to the transport per batch of DATA packets.
constexpr std::size_t kMaxBatch = 262144;
// Unread bytes in a channel's inbox at which its reader is woken at once
// rather than when the receiving thread next waits for the socket.
constexpr std::size_t kWakeBytes = 262144;

// Shared between the receiving thread and the caller's ChannelImpl. Every field but write_mu is
// guarded by Core::mu, and cv is always waited on with Core::mu held.
struct ChannelState {
  std::uint32_t local_id = 0;
  std::uint32_t remote_id = 0;
  // Kept 64 bits wide so that adding a window adjustment cannot wrap before it is clamped to the
  // largest 32-bit value.
  std::uint64_t remote_window = 0;
  std::uint32_t remote_max_packet = 0;
  // Lowered by each DATA packet received and raised again when read() sends a WINDOW_ADJUST.
  std::uint32_t local_window = limits::kChannelWindow;  // what the client may still send
  std::uint32_t consumed = 0;                          // read but not yet given back
  std::vector<std::uint8_t> inbox;
  // Bytes before this index have been read already. The inbox is compacted lazily, not on every
  // read.
  std::size_t inbox_head = 0;
  std::deque<Request> requests;
  bool wake_pending = false;  // data arrived, reader not yet notified
  bool remote_eof = false;
  bool remote_closed = false;
  bool local_eof = false;
  bool local_closed = false;
  std::condition_variable cv;
  std::mutex write_mu;  // one writer at a time keeps data in order
};

// Held through shared_ptr by ConnectionImpl, each ChannelImpl and the receiving thread, so it
// lives as long as any of them. mu guards the queues, the channel map, ended, to_wake and all
// channel state.
class Core {
 public:
  Core(int fd, std::shared_ptr<const ServerConfig> config) : transport(fd, std::move(config)) {}

  void receive_loop();
  void end();
  // Notifies the readers of channels that received data since the last call.
  void wake_readers();

  Transport transport;
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::deque<ChannelOpen> opens;
  std::deque<Request> globals;
  std::map<std::uint32_t, std::shared_ptr<ChannelState>> channels;
  // Only ever increases, so a local channel id is never handed out twice.
  std::uint32_t next_id = 0;
  std::vector<std::shared_ptr<ChannelState>> to_wake;  // channels with wake_pending set

 private:
  Status dispatch(std::span<std::uint8_t> p);
  Status on_channel_message(std::uint8_t type, std::span<const std::uint8_t> p);
};

// Shuts the transport down first, then sets ended and wakes every waiter: connection-level waiters
// through cv and each mapped channel's readers and writers through its own cv. It is called when
// the receive loop exits and from ConnectionImpl::close, so it may run more than once.
void Core::end() {
  transport.shutdown();
  std::lock_guard lock(mu);
  ended = true;
  cv.notify_all();
  for (auto& [id, ch] : channels) ch->cv.notify_all();
}

// Runs on the receiving thread just before it waits for the socket. Clearing wake_pending lets the
// next DATA packet queue the channel again.
void Core::wake_readers() {
  std::lock_guard lock(mu);
  for (auto& ch : to_wake) {
    if (ch->wake_pending) {
      ch->wake_pending = false;
      ch->cv.notify_all();
    }
  }
  to_wake.clear();
}

// Runs on the thread started by ConnectionImpl. It stops at the first transport error or failed
// dispatch, then ends the connection so every blocked call returns.
void Core::receive_loop() {
  transport.become_receiver();
  // Waking a channel's reader for every DATA packet costs a futex wake and a
  // context switch per packet; instead readers are woken when the socket has
  // been drained (or a channel has a good amount of data waiting).
  transport.set_before_wait([this] { wake_readers(); });
  while (true) {
    auto msg = transport.next_message();
    if (!msg) break;
    if (auto st = dispatch(msg.value()); !st) break;
  }
  end();
}

// Opens and requests are queued for the caller, and a full queue is answered at once. A parse
// failure or an unknown channel returns an error, which ends the whole connection.
Status Core::dispatch(std::span<std::uint8_t> p) {
  const std::uint8_t type = p[0];
  switch (type) {
    case kMsgGlobalRequest: {
      auto req = parse_global_request(p);
      if (!req) return Error{"ssh: parse error in message type 80"};
      {
        std::lock_guard lock(mu);
        if (globals.size() < kMaxPendingRequests) {
          globals.push_back({std::string(req->type), req->want_reply, {req->payload.begin(), req->payload.end()}, 0});
          cv.notify_all();
          return {};
        }
      }
      // The refusal is sent only if the client asked for a reply; otherwise the request is dropped
      // silently.
      if (req->want_reply) return transport.send(std::vector<std::uint8_t>{kMsgRequestFailure});
      return {};
    }
    case kMsgChannelOpen: {
      auto open = parse_channel_open(p);
      if (!open) return Error{"ssh: parse error in message type 90"};
      // A maximum packet size outside the limits is refused with reason 2 (connect failed) and
      // never queued.
      if (open->max_packet < limits::kPeerMaxPacketMin || open->max_packet > limits::kPeerMaxPacketMax) {
        return transport.send(build_open_failure(open->sender_channel, 2, "invalid request", "en_US.UTF-8"));
      }
      {
        std::lock_guard lock(mu);
        if (opens.size() < kMaxPendingOpens) {
          opens.push_back({std::string(open->type), open->sender_channel, open->initial_window, open->max_packet});
          cv.notify_all();
          return {};
        }
      }
      // Reason 4 is resource shortage. The refusal is sent after mu has been released.
      return transport.send(build_open_failure(open->sender_channel, 4, "resource shortage", "en"));
    }
    case kMsgChannelRequest: {
      auto req = parse_channel_request(p);
      if (!req) return Error{"ssh: parse error in message type 98"};
      std::shared_ptr<ChannelState> ch;
      {
        std::lock_guard lock(mu);
        auto it = channels.find(req->channel);
        // Covers channels never accepted and channels already removed by the client's CLOSE.
        if (it == channels.end()) return Error{"ssh: request for unknown channel " + std::to_string(req->channel)};
        ch = it->second;
        if (ch->local_closed) return {};  // answered by our CLOSE
        if (ch->requests.size() < kMaxPendingRequests) {
          ch->requests.push_back(
              {std::string(req->type), req->want_reply, {req->payload.begin(), req->payload.end()}, req->channel});
          ch->cv.notify_all();
          return {};
        }
      }
      // The queue is full: FAILURE is sent at once only when a reply was asked for.
      if (req->want_reply) return transport.send(build_channel_u32(kMsgChannelFailure, ch->remote_id));
      return {};
    }
    case kMsgChannelData:
    case kMsgChannelExtendedData:
    case kMsgChannelWindowAdjust:
    case kMsgChannelEof:
    case kMsgChannelClose:
    case kMsgChannelSuccess:
    case kMsgChannelFailure:
      return on_channel_message(type, p);
    default:
      // Late authentication messages (RFC 4252 s5.1) and replies to requests
      // the server never sends are ignored.
      return {};
  }
}

// Every state change below is made with mu held. The one outgoing message, the answer to CLOSE, is
// sent after unlocking.
Status Core::on_channel_message(std::uint8_t type, std::span<const std::uint8_t> p) {
  auto msg = parse_channel_message(p);
  if (!msg) return Error{"ssh: parse error in message type " + std::to_string(type)};
  std::unique_lock lock(mu);
  auto it = channels.find(msg->channel);
  if (it == channels.end()) return Error{"ssh: message for unknown channel " + std::to_string(msg->channel)};
  auto ch = it->second;
  switch (type) {
    case kMsgChannelData:
    case kMsgChannelExtendedData: {
      // Example: with 10 bytes of window left, an 11-byte packet ends the connection.
      if (msg->data.size() > ch->local_window) return Error{"ssh: client exceeded the channel window"};
      ch->local_window -= static_cast<std::uint32_t>(msg->data.size());
      if (type == kMsgChannelExtendedData || ch->remote_eof || ch->local_closed) {
        // Nobody reads these bytes; give them back at once.
        ch->consumed += static_cast<std::uint32_t>(msg->data.size());
        break;
      }
      // A fully read inbox is reset before appending, so it does not keep growing while the reader
      // keeps up.
      if (ch->inbox_head > 0 && ch->inbox_head == ch->inbox.size()) {
        ch->inbox.clear();
        ch->inbox_head = 0;
      }
      ch->inbox.insert(ch->inbox.end(), msg->data.begin(), msg->data.end());
      // Once 262144 or more unread bytes are waiting, the reader is notified now and wake_pending
      // is cleared, so wake_readers skips the channel. Below that, the channel is queued in
      // to_wake only once.
      if (ch->inbox.size() - ch->inbox_head >= kWakeBytes) {
        ch->wake_pending = false;
        ch->cv.notify_all();
      } else if (!ch->wake_pending) {
        ch->wake_pending = true;
        to_wake.push_back(ch);
      }
      break;
    }
    case kMsgChannelWindowAdjust:
      // Clamped: for example, 0xFFFFFFF0 plus 0x20 gives 0xFFFFFFFF.
      ch->remote_window = std::min<std::uint64_t>(ch->remote_window + msg->value, 0xFFFFFFFFu);
      ch->cv.notify_all();
      break;
    case kMsgChannelEof:
      ch->remote_eof = true;
      ch->cv.notify_all();
      break;
    // The channel is removed from the map, so later messages for its id end the connection. CLOSE
    // is answered only if close() had not already sent ours.
    case kMsgChannelClose: {
      ch->remote_closed = true;
      const bool answer = !ch->local_closed;
      ch->local_closed = true;
      channels.erase(it);
      ch->cv.notify_all();
      lock.unlock();
      if (answer) return transport.send(build_channel_u32(kMsgChannelClose, ch->remote_id));
      break;
    }
    // SUCCESS and FAILURE replies are accepted and dropped.
    default:
      break;
  }
  return {};
}

// The caller's handle on one channel. Each call reads or changes state under Core::mu and sends on
// the transport without holding it.
class ChannelImpl : public Channel {
 public:
  ChannelImpl(std::shared_ptr<Core> core, std::shared_ptr<ChannelState> state)
      : core_(std::move(core)), st_(std::move(state)) {}
  ~ChannelImpl() override = default;

  // Blocks until data arrives or the channel or connection ends. Queued data is still returned
  // after EOF or close, and 0 means nothing is left or the buffer is empty.
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    std::unique_lock lock(core_->mu);
    auto& ch = *st_;
    ch.cv.wait(lock, [&] {
      return ch.inbox_head < ch.inbox.size() || ch.remote_eof || ch.remote_closed || ch.local_closed || core_->ended;
    });
    const std::size_t avail = ch.inbox.size() - ch.inbox_head;
    if (avail == 0 || buffer.empty()) return std::size_t{0};
    const std::size_t n = std::min(avail, buffer.size());
    std::copy_n(ch.inbox.begin() + static_cast<std::ptrdiff_t>(ch.inbox_head), n, buffer.begin());
    ch.inbox_head += n;
    if (ch.inbox_head == ch.inbox.size()) {
      ch.inbox.clear();
      ch.inbox_head = 0;
    } else if (ch.inbox_head > limits::kChannelWindow / 2) {
      ch.inbox.erase(ch.inbox.begin(), ch.inbox.begin() + static_cast<std::ptrdiff_t>(ch.inbox_head));
      ch.inbox_head = 0;
    }
    ch.consumed += static_cast<std::uint32_t>(n);
    // RFC 4254 s5.2: give consumed bytes back once about half the window
    // has been used, so the client never stalls on a full window.
    if (ch.consumed >= limits::kChannelWindow / 2 && !ch.remote_eof && !ch.local_closed && !core_->ended) {
      const std::uint32_t add = ch.consumed;
      ch.consumed = 0;
      ch.local_window += add;
      const std::uint32_t remote = ch.remote_id;
      lock.unlock();
      if (auto st = core_->transport.send(build_window_adjust(remote, add)); !st) return Error{st.message()};
    }
    return n;
  }

  // write_mu is held for the whole call, so data from two writers never interleaves. Window space
  // is reserved under mu in batches, and each batch is sent outside mu as DATA packets of at most
  // chunk bytes.
  Status write(std::span<const std::uint8_t> data) override {
    std::lock_guard writer(st_->write_mu);
    auto& ch = *st_;
    while (!data.empty()) {
      std::size_t n = 0;
      std::size_t chunk = 0;
      std::uint32_t remote = 0;
      {
        std::unique_lock lock(core_->mu);
        ch.cv.wait(lock, [&] { return ch.remote_window > 0 || ch.remote_closed || ch.local_closed || core_->ended; });
        if (ch.remote_closed || ch.local_closed || core_->ended) return Error{"ssh: channel closed"};
        // The batch is the smallest of the remaining window, the data left and 262144 bytes.
        n = static_cast<std::size_t>(std::min<std::uint64_t>({ch.remote_window, data.size(), kMaxBatch}));
        ch.remote_window -= n;
        const std::size_t max_packet = ch.remote_max_packet;
        // Examples: a maximum packet of 32768 gives 32704, and 100 (not above 128) gives 50.
        chunk = max_packet > 2 * kHeaderMargin ? max_packet - kHeaderMargin : std::max<std::size_t>(1, max_packet / 2);
        chunk = std::min(chunk, kMaxDataChunk);
        remote = ch.remote_id;
      }
      if (auto st = core_->transport.send_channel_data(remote, data.first(n), chunk); !st) return st;
      data = data.subspan(n);
    }
    return {};
  }

  // EOF is sent at most once. Later calls, and calls after a local close, succeed without sending.
  Status send_eof() override {
    std::uint32_t remote = 0;
    {
      std::lock_guard lock(core_->mu);
      if (st_->local_eof || st_->local_closed) return {};
      if (core_->ended) return Error{"ssh: connection closed"};
      st_->local_eof = true;
      remote = st_->remote_id;
    }
    return core_->transport.send(build_channel_u32(kMsgChannelEof, remote));
  }

  // Still allowed after our EOF, but refused once the channel is closed locally or the connection
  // has ended.
  Status send_exit_status(std::uint32_t code) override {
    std::uint32_t remote = 0;
    {
      std::lock_guard lock(core_->mu);
      if (st_->local_closed) return Error{"ssh: channel closed"};
      if (core_->ended) return Error{"ssh: connection closed"};
      remote = st_->remote_id;
    }
    // RFC 4254 s6.10: "exit-status", want_reply FALSE, uint32 status.
    wire::WireWriter w;
    w.u8(kMsgChannelRequest).u32(remote).string("exit-status").boolean(false).u32(code);
    return core_->transport.send(w.buffer());
  }

  // Marks the channel closed locally and wakes its waiters; a repeated call returns without
  // sending. The channel stays mapped until the client's CLOSE arrives, which is then not answered
  // again.
  Status close() override {
    std::uint32_t remote = 0;
    {
      std::lock_guard lock(core_->mu);
      if (st_->local_closed) return {};
      st_->local_closed = true;
      st_->cv.notify_all();
      if (core_->ended) return {};
      remote = st_->remote_id;
    }
    return core_->transport.send(build_channel_u32(kMsgChannelClose, remote));
  }

  // Returns nullopt once either side has closed or the connection has ended, even if requests are
  // still queued.
  std::optional<Request> next_request() override {
    std::unique_lock lock(core_->mu);
    auto& ch = *st_;
    ch.cv.wait(lock, [&] { return !ch.requests.empty() || ch.remote_closed || ch.local_closed || core_->ended; });
    if (ch.remote_closed || ch.local_closed || core_->ended) return std::nullopt;
    Request r = std::move(ch.requests.front());
    ch.requests.pop_front();
    return r;
  }

  // Nothing is sent when the request wanted no reply.
  Status reply(const Request& request, bool granted) override {
    if (!request.want_reply) return {};
    std::uint32_t remote = 0;
    {
      std::lock_guard lock(core_->mu);
      if (st_->local_closed || core_->ended) return Error{"ssh: channel closed"};
      remote = st_->remote_id;
    }
    return core_->transport.send(build_channel_u32(granted ? kMsgChannelSuccess : kMsgChannelFailure, remote));
  }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<ChannelState> st_;
};

// The constructor starts the receiving thread, which holds its own reference to Core. The
// destructor ends the connection and then joins that thread.
class ConnectionImpl : public Connection {
 public:
  explicit ConnectionImpl(std::shared_ptr<Core> core) : core_(std::move(core)) {
    receiver_ = std::thread([core = core_] { core->receive_loop(); });
  }
  ~ConnectionImpl() override {
    close();
    if (receiver_.joinable()) receiver_.join();
  }

  // Returns nullopt once the connection has ended, even if opens are still queued.
  std::optional<ChannelOpen> next_channel_open() override {
    std::unique_lock lock(core_->mu);
    core_->cv.wait(lock, [&] { return !core_->opens.empty() || core_->ended; });
    if (core_->ended) return std::nullopt;
    ChannelOpen open = std::move(core_->opens.front());
    core_->opens.pop_front();
    return open;
  }

  // The channel is mapped under mu before the confirmation is sent, so data following right after
  // the confirmation finds it.
  Result<std::shared_ptr<Channel>> accept(const ChannelOpen& open) override {
    auto state = std::make_shared<ChannelState>();
    {
      std::lock_guard lock(core_->mu);
      if (core_->ended) return Error{"ssh: connection closed"};
      state->local_id = core_->next_id++;
      state->remote_id = open.sender_channel;
      state->remote_window = open.initial_window;
      state->remote_max_packet = open.max_packet;
      core_->channels[state->local_id] = state;
    }
    auto st = core_->transport.send(
        build_open_confirmation(open.sender_channel, state->local_id, limits::kChannelWindow, limits::kChannelMaxPacket));
    if (!st) return Error{st.message()};
    return std::shared_ptr<Channel>(std::make_shared<ChannelImpl>(core_, state));
  }

  Status reject(const ChannelOpen& open, std::uint32_t reason, std::string_view description,
                std::string_view language) override {
    return core_->transport.send(build_open_failure(open.sender_channel, reason, description, language));
  }

  std::optional<Request> next_global_request() override {
    std::unique_lock lock(core_->mu);
    core_->cv.wait(lock, [&] { return !core_->globals.empty() || core_->ended; });
    if (core_->ended) return std::nullopt;
    Request r = std::move(core_->globals.front());
    core_->globals.pop_front();
    return r;
  }

  // Nothing is sent when the request wanted no reply.
  Status reply(const Request& request, bool granted) override {
    if (!request.want_reply) return {};
    return core_->transport.send(std::vector<std::uint8_t>{granted ? kMsgRequestSuccess : kMsgRequestFailure});
  }

  void close() override { core_->end(); }

 private:
  std::shared_ptr<Core> core_;
  std::thread receiver_;
};

// Identification, first key exchange, service request and authentication,
// on the caller's thread.
Status run_handshake(Transport& t, const ServerConfig& config) {
  // The steps must run in order: identification and key exchange, then a service request, then
  // authentication.
  if (auto st = t.start(); !st) return st;
  auto service = t.next_message();
  if (!service) return service.error();
  {
    auto p = service.value();
    wire::WireReader r(p);
    // The first byte is the message type. The rest must be exactly one string, the service name.
    r.u8();
    auto name = r.string_view();
    if (!r.expect_end()) return Error{"ssh: parse error in message type 5"};
    if (name != "ssh-userauth") return Error{"ssh: requested service '" + std::string(name) + "' before authenticating"};
  }
  if (auto st = t.send(build_service_accept("ssh-userauth")); !st) return st;
  t.set_phase(Phase::Authentication);
  // Each message goes to UserAuth, and its replies are sent in order before the outcome is acted
  // on, so a failure notice reaches the client before the error is returned.
  UserAuth auth(config.password_check, config.banner);
  while (true) {
    auto msg = t.next_message();
    if (!msg) {
      // When the client hung up, UserAuth supplies the error text.
      if (t.peer_closed()) return Error{auth.closed_error()};
      return msg.error();
    }
    auto step = auth.on_message(msg.value());
    for (const auto& reply : step.replies) {
      if (auto st = t.send(reply); !st) return st;
    }
    if (step.outcome == UserAuth::Outcome::Failed) return Error{step.error};
    if (step.outcome == UserAuth::Outcome::Success) break;
  }
  t.set_phase(Phase::Connected);
  return {};
}

}  // namespace

// The handshake runs on the caller's thread, and the receiving thread starts only after it
// succeeds. On failure the transport is shut down and Core is released here.
Result<std::unique_ptr<Connection>> Connection::handshake(int fd, std::shared_ptr<const ServerConfig> config) {
  auto core = std::make_shared<Core>(fd, config);
  if (auto st = run_handshake(core->transport, *config); !st) {
    core->transport.shutdown();
    return Error{st.message()};
  }
  return std::unique_ptr<Connection>(std::make_unique<ConnectionImpl>(std::move(core)));
}

}  // namespace lark::ssh
