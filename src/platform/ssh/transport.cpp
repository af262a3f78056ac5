/*
 * Runs the transport side of one SSH connection: the identification lines, packet reading and
 * writing over the socket, key exchange and re-keying once a budget is used up. start() sends our
 * line and KEXINIT. After that, next_message() reads packets on the receiving thread, handles
 * transport and key-exchange messages itself, and returns the rest only if the current phase
 * allows them. An exchange moves kex_state_ from Idle, through on_kexinit and on_method_init
 * (which sends the reply and NEWKEYS and switches the sealer), to on_newkeys (which switches the
 * opener). send_mu_ serialises all sending; while our KEXINIT is out, other senders wait on
 * send_cv_, and the receiving thread queues its messages in deferred_.
 */
#include "platform/ssh/transport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/crypto/kex.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/ssh/identification.h"
#include "platform/ssh/key_exchange.h"
#include "platform/wire/limits.h"
#include "platform/wire/reader.h"
#include "platform/wire/writer.h"

namespace lark::ssh {

namespace {

constexpr std::size_t kReadChunk = 65536;

std::string type_text(std::uint8_t type) { return std::to_string(type); }

std::string phase_text(Phase phase) {
  switch (phase) {
    case Phase::Identification:
    case Phase::FirstKex:
      return "during key exchange";
    case Phase::ServiceRequest:
      return "before service request";
    case Phase::Authentication:
      return "during authentication";
    case Phase::Connected:
      return "after authentication";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

std::uint64_t byte_budget(const ServerConfig& config, const crypto::CipherInfo& cipher) {
  if (config.rekey_bytes != 0) return config.rekey_bytes;
  return cipher.name == "chacha20-poly1305@openssh.com" ? limits::kRekeyBytesChacha : limits::kRekeyBytesAes;
}

template <class Table>
std::vector<std::string> names_of(const Table& table) {
  std::vector<std::string> out;
  for (const auto& entry : table) out.emplace_back(entry.name);
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// Besides the ranges listed, this accepts KEXINIT, NEWKEYS and the message numbers 1 through
// SERVICE_ACCEPT. Any other number reaching next_message is answered with UNIMPLEMENTED.
bool is_known_message(std::uint8_t type) {
  return (type >= kMsgDisconnect && type <= kMsgServiceAccept) || type == kMsgKexInit || type == kMsgNewKeys ||
         (type >= 30 && type <= 49) || (type >= 50 && type <= 79) || (type >= 80 && type <= 82) ||
         (type >= 90 && type <= 100);
}

// This gates only what next_message hands upward; transport messages never reach it. Before the
// first NEWKEYS nothing passes, and Connected still lets authentication numbers (50-79) through.
bool phase_allows(Phase phase, std::uint8_t type) {
  switch (phase) {
    case Phase::Identification:
    case Phase::FirstKex:
      return false;
    case Phase::ServiceRequest:
      return type == kMsgServiceRequest;
    case Phase::Authentication:
      return type == kMsgServiceRequest || (type >= 50 && type <= 79);
    case Phase::Connected:
      return type >= 50 && type <= 100;
  }
  return false;
}

// receiver_ starts as the constructing thread, which runs the handshake; become_receiver() moves
// it later. A zero rekey_packets selects the default.
Transport::Transport(int fd, std::shared_ptr<const ServerConfig> config)
    : fd_(fd),
      config_(std::move(config)),
      server_id_(config_->identification),
      packet_budget_(config_->rekey_packets != 0 ? config_->rekey_packets : limits::kRekeyPackets),
      receiver_(std::this_thread::get_id()) {}

Transport::~Transport() {
  if (fd_ >= 0) ::close(fd_);
}

// dead_ is set before send_mu_ is taken for the notify, so a waiting sender sees it when woken.
// Taking the lock also means the wake-up cannot fall between a waiter's predicate check and its
// wait.
void Transport::shutdown() {
  dead_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  std::lock_guard lock(send_mu_);
  send_cv_.notify_all();
}

void Transport::become_receiver() {
  std::lock_guard lock(send_mu_);
  receiver_ = std::this_thread::get_id();
}

bool Transport::on_receiver_thread() { return receiver_ == std::this_thread::get_id(); }

// Loops over partial sends; MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
// Every caller holds send_mu_. A failure, or a send that returns 0, marks the transport dead and
// wakes waiting senders.
Status Transport::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is built first, so the later shutdown call cannot change the errno it reports.
      std::string text = std::string("write: ") + std::strerror(errno);
      dead_ = true;
      ::shutdown(fd_, SHUT_RDWR);
      send_cv_.notify_all();
      return Error{text};
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status Transport::start() {
  std::string line = server_id_ + "\r\n";
  {
    std::lock_guard lock(send_mu_);
    if (auto st = write_all({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}); !st) return st;
  }
  // Our line has already gone out before the client's is read. read_identification reports an end
  // of stream as the text "EOF", which marks the close as the client's.
  auto id = read_identification(fd_);
  if (!id) {
    if (id.error().message == "EOF") peer_closed_ = true;
    return id.error();
  }
  client_id_ = std::move(id.value());
  phase_ = Phase::FirstKex;
  std::lock_guard lock(send_mu_);
  return begin_kex_locked();
}

// Returns at once if our KEXINIT is already out, so a budget-triggered start and a reply to the
// client's KEXINIT never send two. The offer is the configured lists or the full crypto tables,
// with the strict marker added to the kex list, one host key algorithm and no compression.
Status Transport::begin_kex_locked() {
  if (kex_pending_out_) return {};
  KexInit m;
  crypto::random_bytes(m.cookie);
  m.kex = config_->kex_algorithms.empty() ? names_of(crypto::kex_table()) : config_->kex_algorithms;
  m.kex.emplace_back(kStrictKexServer);
  m.host_key = {std::string(kHostKeyAlgorithm)};
  m.cipher_c2s = config_->ciphers.empty() ? names_of(crypto::cipher_table()) : config_->ciphers;
  m.cipher_s2c = m.cipher_c2s;
  m.mac_c2s = config_->macs.empty() ? names_of(crypto::mac_table()) : config_->macs;
  m.mac_s2c = m.mac_c2s;
  m.compression_c2s = {"none"};
  m.compression_s2c = {"none"};
  // The encoded bytes are kept as I_S for the exchange hash, and the parsed form is kept for
  // negotiation.
  server_kexinit_ = build_kexinit(m);
  server_kexinit_msg_ = std::move(m);
  kex_pending_out_ = true;
  kex_in_progress_ = true;
  // out_ is scratch shared by all sends under send_mu_. This KEXINIT counts toward the outgoing
  // budget before it is written.
  out_.clear();
  encoder_.append(out_, server_kexinit_);
  bytes_out_ += out_.size();
  ++packets_out_;
  return write_all(out_);
}

void Transport::check_rekey_locked() {
  if (!first_kex_done_ || kex_in_progress_) return;
  // A failure is dropped here; begin_kex_locked fails only through write_all, which has already
  // marked the transport dead.
  if (bytes_out_ >= budget_out_ || packets_out_ >= packet_budget_) (void)begin_kex_locked();
}

Status Transport::finish_send_locked(std::size_t packets) {
  auto st = write_all(out_);
  if (!st) return st;
  bytes_out_ += out_.size();
  packets_out_ += packets;
  check_rekey_locked();
  return {};
}

Status Transport::send(std::span<const std::uint8_t> payload) {
  std::unique_lock lock(send_mu_);
  // RFC 4253 s7.1: during a key exchange only transport messages (1-49,
  // service request and accept excepted) may be sent.
  const std::uint8_t type = payload.empty() ? 0 : payload[0];
  // Example: 1 (DISCONNECT) or 20 (KEXINIT) passes during an exchange, but 5 (SERVICE_REQUEST), 6
  // or 94 (CHANNEL_DATA) is held back. An empty payload counts as type 0 and passes.
  const bool transport_message = type < 50 && type != kMsgServiceRequest && type != kMsgServiceAccept;
  if (!transport_message && kex_pending_out_) {
    if (on_receiver_thread()) {
      // The receiving thread runs the key exchange; it must not wait for it.
      deferred_.emplace_back(payload.begin(), payload.end());
      // Success is reported although nothing was written yet; on_method_init sends the queued
      // copies in order right after NEWKEYS.
      return {};
    }
    // Woken when on_method_init clears kex_pending_out_, or when shutdown or write_all sets dead_.
    send_cv_.wait(lock, [&] { return !kex_pending_out_ || dead_; });
  }
  if (dead_) return Error{"ssh: connection closed"};
  out_.clear();
  encoder_.append(out_, payload);
  return finish_send_locked(1);
}

// Unlike send(), this always waits during an exchange, whatever the calling thread. All chunks are
// sealed into out_ under one hold of the lock, so they stay consecutive: 70000 bytes with chunk
// 32768 become packets of 32768, 32768 and 4464 bytes.
Status Transport::send_channel_data(std::uint32_t recipient, std::span<const std::uint8_t> data, std::size_t chunk) {
  std::unique_lock lock(send_mu_);
  send_cv_.wait(lock, [&] { return !kex_pending_out_ || dead_; });
  if (dead_) return Error{"ssh: connection closed"};
  out_.clear();
  std::size_t packets = 0;
  // Type, recipient and data length take 1 + 4 + 4 bytes; only the length changes from one chunk
  // to the next.
  std::uint8_t head[9];
  head[0] = kMsgChannelData;
  wire::put_u32(head + 1, recipient);
  while (!data.empty()) {
    const std::size_t n = std::min(chunk, data.size());
    wire::put_u32(head + 5, static_cast<std::uint32_t>(n));
    encoder_.append(out_, head, data.first(n));
    data = data.subspan(n);
    ++packets;
  }
  return finish_send_locked(packets);
}

Result<std::span<std::uint8_t>> Transport::read_packet() {
  while (true) {
    auto next = decoder_.next();
    // A decoder error ends the connection at once.
    if (!next) {
      shutdown();
      return next.error();
    }
    if (next.value()) {
      // packets_received_ counts every packet since start and is never reset, which is what the
      // strict-kex first-packet test relies on; packets_in_ and bytes_in_ restart at each NEWKEYS.
      ++packets_received_;
      ++packets_in_;
      bytes_in_ += decoder_.last_wire_size();
      return *next.value();
    }
    auto space = decoder_.prepare(kReadChunk);
    // Try without blocking first: only when the socket is drained does the
    // before-wait hook run, and then the read blocks as usual.
    ssize_t n = ::recv(fd_, space.data(), space.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (before_wait_) before_wait_();
      n = ::read(fd_, space.data(), space.size());
    }
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte read means the client closed its side.
    if (n == 0) {
      peer_closed_ = true;
      return Error{"EOF"};
    }
    if (n < 0) {
      if (errno == ECONNRESET) peer_closed_ = true;  // an abrupt close is still the client's
      return Error{std::string("read: ") + std::strerror(errno)};
    }
    decoder_.commit(static_cast<std::size_t>(n));
  }
}

namespace {
// Reads the reason code and the description after the type byte; the language tag is not read.
Error disconnect_error(std::span<const std::uint8_t> payload) {
  wire::WireReader r(payload);
  r.u8();
  std::uint32_t reason = r.u32();
  std::string_view text = r.string_view();
  return Error{"ssh: disconnect, reason " + std::to_string(reason) + ": " + std::string(text)};
}
}  // namespace

Result<std::span<std::uint8_t>> Transport::next_message() {
  while (true) {
    auto packet = read_packet();
    if (!packet) return packet;
    std::span<std::uint8_t> p = packet.value();
    // The incoming budget is checked for each packet before it is handled. Testing
    // kex_in_progress_ under the lock means our KEXINIT goes out at most once per exchange, even
    // if a sender's budget check also fired.
    if (first_kex_done_ && kex_state_ == KexState::Idle &&
        (bytes_in_ >= budget_in_ || packets_in_ >= packet_budget_)) {
      std::lock_guard lock(send_mu_);
      if (!kex_in_progress_) {
        if (auto st = begin_kex_locked(); !st) return Error{st.message()};
      }
    }
    // The decoder guarantees at least one payload byte, because padding + 1 < packet_length, so
    // p[0] exists.
    const std::uint8_t type = p[0];
    Status st;
    switch (type) {
      case kMsgDisconnect:
        peer_closed_ = true;
        return disconnect_error(p);
      case kMsgIgnore:
      case kMsgDebug:
      case kMsgUnimplemented:
        // Strict key exchange allows nothing but the exchange itself until
        // the first NEWKEYS has been received.
        if (strict_ && !first_kex_done_) {
          return fail("ssh: strict key exchange: unexpected message type " + type_text(type));
        }
        continue;
      case kMsgKexInit:
        if (kex_state_ != KexState::Idle) return fail("ssh: unexpected KEXINIT during key exchange");
        st = on_kexinit(p);
        break;
      case kMsgNewKeys:
        // NEWKEYS is accepted only after our reply has gone out, and only with no bytes after the
        // type.
        if (kex_state_ != KexState::AwaitNewKeys || p.size() != 1) {
          return fail("ssh: unexpected message type 21");
        }
        st = on_newkeys();
        break;
      default:
        if (is_kex_message(type)) {
          if (kex_state_ != KexState::AwaitMethodInit) {
            return fail("ssh: unexpected message type " + type_text(type) + " outside key exchange");
          }
          if (ignore_next_) {  // RFC 4253 s7: the wrongly guessed packet is dropped
            ignore_next_ = false;
            continue;
          }
          // Once a wrong guess has been dropped, the only key-exchange message accepted from the
          // client is kMsgKexInitMethod.
          if (type != kMsgKexInitMethod) {
            return fail("ssh: unexpected message type " + type_text(type) + " during key exchange");
          }
          st = on_method_init(p);
          break;
        }
        if (!is_known_message(type)) {
          if (strict_ && !first_kex_done_) {
            return fail("ssh: strict key exchange: unexpected message type " + type_text(type));
          }
          // UNIMPLEMENTED carries the offending packet's sequence number. As a transport message,
          // send() writes it at once, even during an exchange.
          if (auto sent = send(build_unimplemented(decoder_.last_sequence())); !sent) return Error{sent.message()};
          continue;
        }
        // A re-key does not stop the layers above: messages that the
        // client sent before it saw our KEXINIT are still theirs.
        if (!first_kex_done_ || !phase_allows(phase_, type)) {
          return fail("ssh: unexpected message type " + type_text(type) + " " + phase_text(phase_));
        }
        return p;
    }
    // Any handler error ends the connection through fail().
    if (!st) return fail(st.message());
  }
}

// Protocol errors found in next_message pass through here, so the socket is shut down before the
// error travels up.
Error Transport::fail(std::string text) {
  shutdown();
  return Error{std::move(text)};
}

Status Transport::on_kexinit(std::span<const std::uint8_t> client_kexinit) {
  {
    // If the client started the exchange, our KEXINIT is sent first. I_S and our offer are copied
    // under send_mu_, where begin_kex_locked writes them.
    std::lock_guard lock(send_mu_);
    if (auto st = begin_kex_locked(); !st) return st;
    kex_.server_kexinit = server_kexinit_;
    kex_.server_msg = server_kexinit_msg_;
  }
  auto client = parse_kexinit(client_kexinit);
  if (!client) return Error{"ssh: parse error in message type 20"};
  if (!first_kex_done_) {
    // Strict mode is fixed by the first KEXINIT, and later exchanges keep it. A packets_received_
    // of 1 means this KEXINIT was the client's first packet.
    strict_ = contains(client->kex, kStrictKexClient);
    // Strict key exchange: the client's very first packet is its KEXINIT.
    if (strict_ && packets_received_ != 1) return Error{"ssh: strict key exchange: KEXINIT was not the first packet"};
  }
  kex_.client_kexinit.assign(client_kexinit.begin(), client_kexinit.end());
  auto algs = negotiate(*client, kex_.server_msg);
  if (!algs) return algs.error();
  kex_.algs = algs.value();
  // The next key-exchange packet is dropped only when the client guessed and its guess differs
  // from what was negotiated.
  ignore_next_ = client->first_kex_packet_follows && !guess_matches(*client, kex_.algs);
  kex_state_ = KexState::AwaitMethodInit;
  return {};
}

Status Transport::on_method_init(std::span<const std::uint8_t> p) {
  const Algorithms& algs = kex_.algs;
  wire::WireReader r(p);
  r.u8();
  // The algorithm's KexInfo decides whether the client's public value is an mpint or a string.
  auto value = algs.kex->public_as_mpint ? r.mpint() : r.string();
  if (!r.expect_end()) return Error{"ssh: parse error in message type 30"};
  const std::vector<std::uint8_t> client_public(value.begin(), value.end());

  auto exchange = crypto::kex_server(*algs.kex, client_public);
  if (!exchange) return exchange.error();
  const auto& host_blob = config_->host_key->public_blob();
  ExchangeHashInput in;
  in.client_id = client_id_;
  in.server_id = server_id_;
  in.client_kexinit = kex_.client_kexinit;
  in.server_kexinit = kex_.server_kexinit;
  in.host_key_blob = host_blob;
  in.client_public = client_public;
  in.server_public = exchange->server_public;
  in.shared_secret_mpint = exchange->shared_secret_mpint.span();
  const std::vector<std::uint8_t> h = exchange_hash(*algs.kex, in);
  // The first exchange hash becomes the session id and is kept for all re-keys.
  if (session_id_.empty()) session_id_ = h;
  auto signature = config_->host_key->sign(h);
  if (!signature) return signature.error();
  const auto reply = build_kex_reply(*algs.kex, host_blob, exchange->server_public, signature.value());
  auto keys = derive_keys(algs, exchange->shared_secret_mpint.span(), h, session_id_);
  // The opener waits in kex_ until the client's NEWKEYS; the sealer takes over right after our
  // NEWKEYS.
  kex_.opener = crypto::make_opener(*algs.cipher_c2s, algs.mac_c2s, std::move(keys.c2s));
  auto sealer = crypto::make_sealer(*algs.cipher_s2c, algs.mac_s2c, std::move(keys.s2c));

  // Reply and NEWKEYS leave together; the new keys take over right after
  // NEWKEYS (RFC 4253 s7.3), then the messages held back during the
  // exchange are sent.
  std::lock_guard lock(send_mu_);
  out_.clear();
  encoder_.append(out_, reply);
  const std::uint8_t newkeys[1] = {kMsgNewKeys};
  encoder_.append(out_, newkeys);
  // The reply and NEWKEYS are sealed with the old keys; the sealer is replaced only after they are
  // written.
  if (auto st = write_all(out_); !st) return st;
  encoder_.set_sealer(std::move(sealer));
  // Under strict key exchange, the sequence numbers restart at 0 after each NEWKEYS.
  if (strict_) encoder_.reset_sequence();
  bytes_out_ = 0;
  packets_out_ = 0;
  budget_out_ = byte_budget(*config_, *algs.cipher_s2c);
  // Senders may proceed from here, but kex_in_progress_ stays set until the client's NEWKEYS,
  // which blocks any new re-key start.
  kex_pending_out_ = false;
  kex_state_ = KexState::AwaitNewKeys;
  // Queued messages are written under the same hold of the lock, so they go out ahead of any
  // waiting sender, and they count against the new keys' budget.
  if (!deferred_.empty()) {
    out_.clear();
    for (const auto& m : deferred_) encoder_.append(out_, m);
    packets_out_ += deferred_.size();
    deferred_.clear();
    bytes_out_ += out_.size();
    if (auto st = write_all(out_); !st) return st;
  }
  send_cv_.notify_all();
  return {};
}

Status Transport::on_newkeys() {
  // Bytes already buffered belong to the next packet and are opened with the new keys.
  decoder_.set_opener(std::move(kex_.opener));
  if (strict_) decoder_.reset_sequence();
  bytes_in_ = 0;
  packets_in_ = 0;
  budget_in_ = byte_budget(*config_, *kex_.algs.cipher_c2s);
  // Resetting kex_ drops the exchange's state, including both KEXINIT copies.
  kex_ = {};
  kex_state_ = KexState::Idle;
  {
    std::lock_guard lock(send_mu_);
    // These flags are read by senders under send_mu_ in check_rekey_locked.
    kex_in_progress_ = false;
    first_kex_done_ = true;
  }
  // Only the first exchange moves the phase on; re-keys leave it unchanged.
  if (phase_ == Phase::FirstKex) phase_ = Phase::ServiceRequest;
  return {};
}

}  // namespace lark::ssh
