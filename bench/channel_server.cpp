// A bare SSH server for measuring the transport alone: on every session
// channel it reads one command line, then either swallows everything the
// client sends ("sink") or sends N bytes of zeros ("source N"), and closes.
// Usage: channel_server <user> <password>; prints "PORT <n>" when listening.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/host_key.h"
#include "platform/ssh/server.h"

namespace {

// Reads one byte at a time, so nothing past the line feed is taken from the channel. Reading stops
// after 100 bytes, at a line feed (which is dropped), on a read error, or on a zero-byte read. For
// example, "sink\n" yields "sink".
std::string readLine(lark::ssh::Channel& ch) {
  std::string line;
  std::uint8_t c;
  while (line.size() < 100) {
    auto n = ch.read({&c, 1});
    if (!n || n.value() == 0 || c == '\n') break;
    line += static_cast<char>(c);
  }
  return line;
}

// Channel requests are answered on a detached thread that grants each one, so replies keep flowing
// while this thread does the data exchange. The lambda's copy of the shared_ptr keeps the channel
// alive until next_request ends.
void serveChannel(std::shared_ptr<lark::ssh::Channel> ch) {
  std::thread([ch] {
    while (auto r = ch->next_request()) (void)ch->reply(*r, true);
  }).detach();
  std::string cmd = readLine(*ch);
  // The vector is value-initialised to zeros. The same buffer takes the discarded data for sink
  // and supplies the zeros for source.
  std::vector<std::uint8_t> buf(256 * 1024);
  if (cmd == "sink") {
    while (true) {
      auto n = ch->read(buf);
      if (!n || n.value() == 0) break;
    }
  } else if (cmd.rfind("source ", 0) == 0) {
    unsigned long long left = std::stoull(cmd.substr(7));
    while (left > 0) {
      // Example: "source 1000000" with the 262144-byte buffer sends three full writes, then one of
      // 213568 bytes.
      std::size_t n = left < buf.size() ? left : buf.size();
      // A failed write ends the loop early. The EOF, the exit status and the close still follow.
      if (!ch->write({buf.data(), n})) break;
      left -= n;
    }
    (void)ch->send_eof();
  }
  (void)ch->send_exit_status(0);
  (void)ch->close();
}

// Global requests are refused on a detached thread. Channels are served one after another on this
// thread, so a second open waits until the previous serveChannel returns.
void serveConnection(int fd, std::shared_ptr<const lark::ssh::ServerConfig> cfg) {
  auto conn = lark::ssh::Connection::handshake(fd, cfg);
  if (!conn) return;
  std::shared_ptr<lark::ssh::Connection> c = std::move(conn.value());
  std::thread([c] {
    while (auto r = c->next_global_request()) (void)c->reply(*r, false);
  }).detach();
  while (auto open = c->next_channel_open()) {
    auto ch = c->accept(*open);
    if (!ch) break;
    serveChannel(ch.value());
  }
  c->close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s user password\n", argv[0]);
    return 2;
  }
  auto key = lark::crypto::HostKey::generate();
  if (!key) return 1;
  auto cfg = std::make_shared<lark::ssh::ServerConfig>();
  cfg->identification = "SSH-2.0-bench";
  cfg->host_key = std::move(key.value());
  std::string user = argv[1], pass = argv[2];
  // Returning nullopt accepts the login; any returned text rejects it. The password bytes are
  // compared as a std::string.
  cfg->password_check = [user, pass](std::string_view u, std::span<const std::uint8_t> p) -> std::optional<std::string> {
    if (u == user && std::string(p.begin(), p.end()) == pass) return std::nullopt;
    return std::string("rejected");
  };
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(lfd, 16) != 0) return 1;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  // The bind asked for port 0, because a{} left sin_port zero, so the kernel picked a free port;
  // getsockname wrote that port back into a. The flush on the next line makes the line visible at
  // once even when stdout is a pipe.
  std::printf("PORT %d\n", ntohs(a.sin_port));
  std::fflush(stdout);
  while (true) {
    int fd = ::accept(lfd, nullptr, nullptr);
    // A failed accept is retried without giving up.
    if (fd < 0) continue;
    // TCP_NODELAY turns off Nagle's algorithm, so small writes are sent without waiting to be
    // batched.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Each connection gets its own detached thread; all of them share cfg.
    std::thread(serveConnection, fd, cfg).detach();
  }
}
