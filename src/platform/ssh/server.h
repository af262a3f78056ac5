#pragma once
// SSH-2 server transport: identification exchange (RFC 4253 s4.2), binary
// packet protocol (s6), key exchange and re-keying (s7-9), user
// authentication by password (RFC 4252, RFC 4252 s8) and the connection
// protocol's channels and requests (RFC 4254). Knows nothing of what the
// channels carry.
//
// Threads: handshake() runs on the caller's thread. After it succeeds, the
// connection owns one receiving thread that decrypts packets and routes
// them; any thread may send (sending is serialised and encrypts under the
// send lock), so the two directions run on different threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/host_key.h"
#include "platform/wire/result.h"

namespace lark::ssh {

// The login check: given the user name of the current request and the
// password, returns std::nullopt to accept or the refusal reason (which is
// kept for the attempt list and never sent to the client).
using PasswordCheck =
    std::function<std::optional<std::string>(std::string_view user, std::span<const std::uint8_t> password)>;
// The pre-authentication banner; an empty text sends no banner.
using BannerText = std::function<std::string()>;

struct ServerConfig {
  std::string identification;  // without CR LF, e.g. "SSH-2.0-Example"
  std::shared_ptr<const crypto::HostKey> host_key;
  PasswordCheck password_check;
  BannerText banner;
  // Offered algorithms, in preference order; empty means the full tables of
  // the crypto layer. Tests narrow them.
  std::vector<std::string> kex_algorithms;
  std::vector<std::string> ciphers;
  std::vector<std::string> macs;
  // Re-key budgets; 0 means the defaults of platform/wire/limits.h. Tests
  // lower them to force a server-started re-key.
  std::uint64_t rekey_bytes = 0;
  std::uint64_t rekey_packets = 0;
};

// A channel or global request (RFC 4254 s4, s5.4).
struct Request {
  std::string type;
  bool want_reply = false;
  std::vector<std::uint8_t> payload;  // the type-specific bytes after want_reply
  std::uint32_t channel = 0;          // internal: which channel it came on
};

// A session or other channel after it was accepted. Thread-safe: the data
// stream and the request stream may be used from different threads.
class Channel {
 public:
  virtual ~Channel() = default;
  // Blocks until data is available; returns the bytes copied, or 0 once the
  // client has sent EOF or CLOSE or the connection has ended. Consumed bytes
  // are given back to the client's window (RFC 4254 s5.2).
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
  // Sends all of `data`, waiting for window space and splitting at the
  // client's maximum packet size.
  virtual Status write(std::span<const std::uint8_t> data) = 0;
  virtual Status send_eof() = 0;
  // Sends the "exit-status" request (RFC 4254 s6.10, no reply wanted), which
  // clients read as the outcome of the session.
  virtual Status send_exit_status(std::uint32_t code) = 0;
  // Sends CLOSE (once) and wakes blocked readers.
  virtual Status close() = 0;
  // The next channel request; std::nullopt once the channel is closed.
  virtual std::optional<Request> next_request() = 0;
  // Sends SUCCESS or FAILURE when the request asked for a reply; otherwise
  // sends nothing and succeeds.
  virtual Status reply(const Request& request, bool granted) = 0;
};

// A channel-open request waiting for accept() or reject().
struct ChannelOpen {
  std::string type;
  std::uint32_t sender_channel = 0;
  std::uint32_t initial_window = 0;
  std::uint32_t max_packet = 0;
};

class Connection {
 public:
  // Runs the whole handshake on the connected socket `fd` (which it owns
  // from here on): identification, first key exchange, service request and
  // authentication. On failure the socket is closed and the error text is
  // the reason (e.g. "ssh: overflow reading version string").
  static Result<std::unique_ptr<Connection>> handshake(int fd, std::shared_ptr<const ServerConfig> config);
  virtual ~Connection() = default;

  // The next channel-open request. Opens with a maximum packet size outside
  // [9, 2^31] are refused by the transport itself and never show up here.
  // std::nullopt once the connection has ended.
  virtual std::optional<ChannelOpen> next_channel_open() = 0;
  // Confirms with window 2097152 and maximum packet 32768.
  virtual Result<std::shared_ptr<Channel>> accept(const ChannelOpen& open) = 0;
  virtual Status reject(const ChannelOpen& open, std::uint32_t reason, std::string_view description,
                        std::string_view language) = 0;
  // The next global request; std::nullopt once the connection has ended.
  virtual std::optional<Request> next_global_request() = 0;
  // REQUEST_SUCCESS / REQUEST_FAILURE (no data) when a reply was asked for.
  virtual Status reply(const Request& request, bool granted) = 0;
  // Closes the socket; blocked calls return.
  virtual void close() = 0;
};

}  // namespace lark::ssh
