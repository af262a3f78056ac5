#pragma once
// A minimal SSH client for in-process tests of the server transport: it
// speaks over one end of a socketpair while the server runs on the other,
// and lets tests misbehave on purpose (corrupt packets, break strict key
// exchange rules, guess the first key-exchange packet wrongly).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/ssh/packet_codec.h"
#include "platform/ssh/server.h"
#include "platform/wire/result.h"

namespace lark::ssh::testing {

struct ClientOptions {
  std::string kex = "curve25519-sha256@libssh.org";
  std::string cipher = "aes128-ctr";
  std::string mac = "hmac-sha2-256";
  bool strict = true;
  bool ignore_before_kexinit = false;  // send IGNORE as the very first packet
  bool ignore_during_kex = false;      // send IGNORE between KEXINIT and the method init
  bool wrong_guess = false;            // announce a first kex packet for an unknown method
};

// The server side: Connection::handshake on its own thread.
class ServerThread {
 public:
  ServerThread(int fd, std::shared_ptr<const ServerConfig> config);
  ~ServerThread();
  // Waits for the handshake to end.
  Result<std::unique_ptr<Connection>>& result();

 private:
  std::thread thread_;
  std::unique_ptr<Result<std::unique_ptr<Connection>>> result_;
  bool joined_ = false;
};

std::shared_ptr<ServerConfig> test_config();

class TestClient {
 public:
  explicit TestClient(int fd) : fd_(fd) {}
  ~TestClient();

  // Identification and the first key exchange; checks the host signature.
  Status key_exchange(const ClientOptions& options);
  // Service request, then "password" for user/secret.
  Status login();

  Status send(std::span<const std::uint8_t> payload);
  // Seals `payload`, flips one byte `from_end` bytes before the end of the
  // packet as sent, and writes it.
  Status send_corrupted(std::span<const std::uint8_t> payload, std::size_t from_end);
  Result<std::vector<std::uint8_t>> recv();
  // The next message that is not IGNORE/DEBUG.
  Result<std::vector<std::uint8_t>> recv_message();
  // True when the server has closed the connection (reads EOF).
  bool closed_by_peer();
  std::uint32_t next_send_sequence() const { return encoder_.sequence(); }
  void shutdown_write();

 private:
  Status write_all(std::span<const std::uint8_t> bytes);
  int fd_;
  PacketEncoder encoder_;
  PacketDecoder decoder_;
};

std::vector<std::uint8_t> bytes_of(std::string_view text);

}  // namespace lark::ssh::testing
