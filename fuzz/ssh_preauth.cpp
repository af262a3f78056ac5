// Fuzzes the whole pre-authentication byte stream: the input is what a
// client sends, fed to a real server handshake over a socketpair. Half of
// the inputs get a valid identification line first so that the packet layer
// and key exchange are reached more often.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/crypto/host_key.h"
#include "platform/ssh/server.h"

namespace {

std::shared_ptr<const lark::ssh::ServerConfig> config() {
  static auto cfg = [] {
    auto c = std::make_shared<lark::ssh::ServerConfig>();
    c->identification = "SSH-2.0-Fuzz";
    auto key = lark::crypto::HostKey::generate();
    if (!key) __builtin_trap();
    c->host_key = std::shared_ptr<const lark::crypto::HostKey>(std::move(key.value()));
    c->password_check = [](std::string_view, std::span<const std::uint8_t>) -> std::optional<std::string> {
      return "no";
    };
    c->banner = [] { return std::string("banner\n"); };
    return std::shared_ptr<const lark::ssh::ServerConfig>(c);
  }();
  return cfg;
}

void write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return;  // the server has given up
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  auto cfg = config();
  std::thread server([fd = fds[0], cfg] {
    auto conn = lark::ssh::Connection::handshake(fd, cfg);
    if (conn.ok()) conn.value()->close();
  });
  // Drains what the server sends so that it never blocks on a full socket.
  std::thread drain([fd = fds[1]] {
    std::uint8_t buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
  if (size > 0 && data[0] % 2 == 0) {
    static const char kIdent[] = "SSH-2.0-FuzzClient\r\n";
    write_all(fds[1], reinterpret_cast<const std::uint8_t*>(kIdent), sizeof kIdent - 1);
    ++data;
    --size;
  }
  write_all(fds[1], data, size);
  ::shutdown(fds[1], SHUT_WR);
  server.join();
  drain.join();
  ::close(fds[1]);
  return 0;
}
