// A small SSH server over the transport library for the integration tests:
// listens on 127.0.0.1 (port chosen by the system), prints "PORT <n>", and
// for every connection runs the handshake (user "user", password "secret",
// banner "test banner\n"), grants only the "sftp" subsystem and echoes the
// data of each accepted session channel until EOF. Handshake failures are
// printed as "FAIL <text>".
//
// Options: --rekey-bytes N  --rekey-packets N  --kex a,b  --ciphers a,b  --macs a,b
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/crypto/host_key.h"
#include "platform/ssh/server.h"

namespace {

// Guards stdout so that lines from concurrent connection threads never interleave.
std::mutex g_out_mu;

// Flushes each line at once, so a test reading through a pipe sees "PORT <n>" and the later lines
// without waiting for the buffer to fill.
void say(const std::string& line) {
  std::lock_guard lock(g_out_mu);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// An empty value gives no names, and a trailing comma adds none: "a," yields only "a", while ",a"
// yields "" and "a".
std::vector<std::string> split(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    auto comma = s.find(',');
    out.emplace_back(s.substr(0, comma));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// A second thread answers the channel's requests while this one echoes data; that thread is joined
// only after EOF and close have been sent.
void serve_session(std::shared_ptr<lark::ssh::Channel> channel) {
  std::thread requests([channel] {
    while (auto req = channel->next_request()) {
      bool granted = false;
      // The payload is a four-byte length and then the name; the length is skipped without a
      // check, and only the text "sftp" is granted, so requests such as "shell" or "exec" are
      // refused.
      if (req->type == "subsystem" && req->payload.size() >= 8 &&
          std::string_view(reinterpret_cast<const char*>(req->payload.data()) + 4, req->payload.size() - 4) == "sftp") {
        granted = true;
      }
      (void)channel->reply(*req, granted);
    }
  });
  std::vector<std::uint8_t> buf(65536);
  while (true) {
    auto n = channel->read(buf);
    // A failed read or a zero count (EOF) ends the echo.
    if (!n || n.value() == 0) break;
    if (!channel->write({buf.data(), n.value()})) break;
  }
  (void)channel->send_eof();
  (void)channel->close();
  requests.join();
}

void serve_connection(int fd, std::shared_ptr<const lark::ssh::ServerConfig> config) {
  auto conn = lark::ssh::Connection::handshake(fd, config);
  if (!conn) {
    say("FAIL " + conn.error().message);
    return;
  }
  say("CONNECTED");
  auto& c = *conn.value();
  // The thread holds a reference to the connection, so it is joined before conn goes out of scope.
  std::thread globals([&c] {
    while (auto req = c.next_global_request()) (void)c.reply(*req, false);
  });
  while (auto open = c.next_channel_open()) {
    if (open->type != "session") {
      (void)c.reject(*open, 3, "unknown channel type", "en");
      continue;
    }
    auto channel = c.accept(*open);
    if (!channel) break;
    // Sessions run one at a time: the next channel open is taken only after this echo ends.
    serve_session(channel.value());
    say("SESSION DONE");
  }
  c.close();
  globals.join();
  say("DISCONNECTED");
}

}  // namespace

int main(int argc, char** argv) {
  auto config = std::make_shared<lark::ssh::ServerConfig>();
  config->identification = "SSH-2.0-TestServer_1.0";
  // Options come in name/value pairs; a final name without a value is ignored, and an unknown name
  // exits with code 2.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view opt = argv[i];
    std::string_view val = argv[i + 1];
    if (opt == "--rekey-bytes") {
      // strtoull gives 0 for text that is not a number, and no check follows.
      config->rekey_bytes = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (opt == "--rekey-packets") {
      config->rekey_packets = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (opt == "--kex") {
      config->kex_algorithms = split(val);
    } else if (opt == "--ciphers") {
      config->ciphers = split(val);
    } else if (opt == "--macs") {
      config->macs = split(val);
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  auto key = lark::crypto::HostKey::generate();
  if (!key) {
    std::fprintf(stderr, "host key: %s\n", key.error().message.c_str());
    return 1;
  }
  config->host_key = std::shared_ptr<const lark::crypto::HostKey>(std::move(key.value()));
  config->password_check = [](std::string_view user, std::span<const std::uint8_t> password) -> std::optional<std::string> {
    std::string_view pw(reinterpret_cast<const char*>(password.data()), password.size());
    if (user == "user" && pw == "secret") return std::nullopt;
    return "password rejected for \"" + std::string(user) + "\"";
  };
  config->banner = [] { return std::string("test banner\n"); };

  int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back.
  addr.sin_port = 0;
  if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 64) != 0) {
    std::perror("listen");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
  say("PORT " + std::to_string(ntohs(addr.sin_port)));
  while (true) {
    int fd = ::accept(ls, nullptr, nullptr);
    // A failed accept is retried; the loop never ends, so the process runs until it is stopped.
    if (fd < 0) continue;
    std::thread(serve_connection, fd, std::shared_ptr<const lark::ssh::ServerConfig>(config)).detach();
  }
}
