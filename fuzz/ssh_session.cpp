// Fuzzes everything after the first key exchange: a real client completes
// the exchange over a socketpair, then the input is cut into messages that
// the client seals and sends (service request, authentication, channels,
// re-keys). When a login succeeds, the server side accepts session channels
// and echoes their data, as a connection handler would.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ssh/server.h"
#include "unit/ssh/test_client.cpp"  // the in-process test client, compiled in

namespace {

void serve(int fd, std::shared_ptr<const lark::ssh::ServerConfig> cfg) {
  auto conn = lark::ssh::Connection::handshake(fd, cfg);
  if (!conn.ok()) return;
  auto& c = *conn.value();
  std::thread globals([&c] {
    while (auto req = c.next_global_request()) (void)c.reply(*req, false);
  });
  while (auto open = c.next_channel_open()) {
    if (open->type != "session") {
      (void)c.reject(*open, 3, "unknown channel type", "en");
      continue;
    }
    auto channel = c.accept(*open);
    if (!channel.ok()) break;
    auto ch = channel.value();
    std::thread requests([ch] {
      while (auto req = ch->next_request()) (void)ch->reply(*req, req->type == "subsystem");
    });
    std::vector<std::uint8_t> buf(4096);
    while (true) {
      auto n = ch->read(buf);
      if (!n.ok() || n.value() == 0) break;
      if (!ch->write({buf.data(), n.value()}).ok()) break;
    }
    (void)ch->close();
    requests.join();
  }
  c.close();
  globals.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lark::ssh::testing;
  static const auto cfg = std::shared_ptr<const lark::ssh::ServerConfig>(test_config());
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  std::thread server(serve, fds[0], cfg);
  {
    TestClient client(fds[1]);
    std::thread drain;
    if (client.key_exchange({}).ok()) {
      // Replies are drained on the side so that the server never blocks.
      const int fd = fds[1];
      drain = std::thread([fd] {
        std::uint8_t buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
      });
      // Each message: a 2-byte length, then that many payload bytes.
      std::size_t pos = 0;
      while (pos + 2 <= size) {
        const std::size_t len = (std::size_t{data[pos]} << 8 | data[pos + 1]) % 4096 + 1;
        pos += 2;
        const std::size_t n = std::min(len, size - pos);
        if (n == 0 || !client.send({data + pos, n}).ok()) break;
        pos += n;
      }
    }
    client.shutdown_write();
    server.join();
    if (drain.joinable()) drain.join();
  }  // closes the client's socket
  return 0;
}
