#pragma once
// The transport layer of one connection (RFC 4253): identification
// exchange, the binary packet protocol over the socket, key exchange and
// re-keying. Everything above it (authentication, channels) sees only whole
// messages that are not transport messages.
//
// Threads: one thread receives (the handshake thread, later the connection's
// receiving thread) and runs every key exchange; any thread may send.
// While a key exchange is in progress (RFC 4253 s7.1), senders of other
// messages wait; the receiving thread itself never waits, its messages are
// queued and sent right after the server's NEWKEYS.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/packet_protection.h"
#include "platform/ssh/messages.h"
#include "platform/ssh/negotiate.h"
#include "platform/ssh/packet_codec.h"
#include "platform/ssh/server.h"
#include "platform/wire/result.h"

namespace lark::ssh {

// Handshake phases and the messages each accepts beyond the transport's own
// (IGNORE, DEBUG, UNIMPLEMENTED, DISCONNECT, key exchange).
enum class Phase {
  Identification,  // nothing: raw lines only
  FirstKex,        // key-exchange messages only
  ServiceRequest,  // SERVICE_REQUEST
  Authentication,  // SERVICE_REQUEST, USERAUTH_REQUEST
  Connected,       // global and channel messages (80-100); late userauth ignored
};
bool phase_allows(Phase phase, std::uint8_t type);
// Message numbers that some part of SSH defines; the rest get UNIMPLEMENTED.
bool is_known_message(std::uint8_t type);

class Transport {
 public:
  Transport(int fd, std::shared_ptr<const ServerConfig> config);
  ~Transport();  // closes the socket
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends the identification line, reads the client's, sends KEXINIT.
  Status start();
  // The next message for the layer above, with key exchanges handled on the
  // way. An error ends the connection; peer_closed() tells whether the
  // client closed it (EOF or DISCONNECT).
  Result<std::span<std::uint8_t>> next_message();
  bool peer_closed() const { return peer_closed_; }
  // Sequence number of the message next_message() returned last.
  std::uint32_t last_sequence() const { return decoder_.last_sequence(); }

  void set_phase(Phase phase) { phase_ = phase; }
  Phase phase() const { return phase_; }

  // Sends one message.
  Status send(std::span<const std::uint8_t> payload);
  // Sends `data` as CHANNEL_DATA messages of at most `chunk` bytes each,
  // sealed into one buffer and written at once.
  Status send_channel_data(std::uint32_t recipient, std::span<const std::uint8_t> data, std::size_t chunk);
  // Marks the calling thread as the receiving thread.
  void become_receiver();
  // Runs `hook` on the receiving thread each time it has used up the input
  // at hand and is about to wait for the socket. The layer above uses it to
  // wake its readers once per burst of packets instead of once per packet.
  void set_before_wait(std::function<void()> hook) { before_wait_ = std::move(hook); }
  // Shuts the socket down; blocked readers and senders return.
  void shutdown();

 private:
  Status write_all(std::span<const std::uint8_t> bytes);
  Result<std::span<std::uint8_t>> read_packet();
  Status begin_kex_locked();
  Status on_kexinit(std::span<const std::uint8_t> client_kexinit);
  Status on_method_init(std::span<const std::uint8_t> payload);
  Status on_newkeys();
  Error fail(std::string text);
  // Writes out_ (holding `packets` sealed packets) and counts it against
  // the re-key budget. Called with send_mu_ held.
  Status finish_send_locked(std::size_t packets);
  void check_rekey_locked();
  bool on_receiver_thread();

  int fd_;
  std::shared_ptr<const ServerConfig> config_;
  Phase phase_ = Phase::Identification;
  std::string client_id_;
  std::string server_id_;
  std::vector<std::uint8_t> session_id_;
  bool strict_ = false;
  bool first_kex_done_ = false;
  bool peer_closed_ = false;
  std::uint64_t packets_received_ = 0;
  std::uint64_t packet_budget_;  // packets per direction between key exchanges

  // Receiving side, used only by the receiving thread.
  enum class KexState { Idle, AwaitMethodInit, AwaitNewKeys };
  struct RunningKex {
    Algorithms algs;
    std::vector<std::uint8_t> client_kexinit;  // I_C
    std::vector<std::uint8_t> server_kexinit;  // I_S
    KexInit server_msg;
    std::unique_ptr<crypto::Opener> opener;  // takes over at the client's NEWKEYS
  };
  KexState kex_state_ = KexState::Idle;
  RunningKex kex_;
  bool ignore_next_ = false;
  PacketDecoder decoder_;
  std::function<void()> before_wait_;
  std::uint64_t bytes_in_ = 0;
  std::uint64_t packets_in_ = 0;
  std::uint64_t budget_in_ = 0;

  // Sending side, under send_mu_.
  std::mutex send_mu_;
  std::condition_variable send_cv_;
  PacketEncoder encoder_;
  std::vector<std::uint8_t> out_;
  std::vector<std::vector<std::uint8_t>> deferred_;
  std::thread::id receiver_;
  bool kex_in_progress_ = false;  // from KEXINIT (either side) to NEWKEYS received
  bool kex_pending_out_ = false;  // from our KEXINIT to our NEWKEYS
  std::vector<std::uint8_t> server_kexinit_;  // I_S of the running exchange
  KexInit server_kexinit_msg_;
  std::uint64_t bytes_out_ = 0;
  std::uint64_t packets_out_ = 0;
  std::uint64_t budget_out_ = 0;
  std::atomic<bool> dead_{false};
};

}  // namespace lark::ssh
