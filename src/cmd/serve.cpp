// The serve command: start-up, the listener, one task per connection, and
// the statistics report on interrupt.
#include "cmd/serve.h"

#include <arpa/inet.h>
#include <execinfo.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "clientmapper/clientmapper.h"
#include "cmd/root.h"
#include "cmd/settings.h"
#include "glob/counters.h"
#include "logger/logger.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/host_key.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/sftp/engine.h"
#include "platform/ssh/server.h"
#include "platform/wire/quote.h"
#include "svc/diskhandlers.h"

namespace lark::cmd {

namespace log = lark::logger;
namespace ssh = lark::ssh;
namespace sftp = lark::sftp;
namespace crypto = lark::crypto;

namespace {

// The process-wide admission map, published before the listener starts.
std::shared_ptr<clientmapper::ClientMap> admissionMap;

constexpr const char* kIdentification = "SSH-2.0-Quenvault_Larkspindle";

std::span<const std::uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Equal length and equal bytes, in time that depends on neither: both sides
// are hashed first and the digests compared with CRYPTO_memcmp.
bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return crypto::ct_equal(crypto::digest(crypto::HashAlg::Sha256, a), crypto::digest(crypto::HashAlg::Sha256, b));
}

// The login check: the user name and the password must both match the
// settings byte for byte. Both comparisons always run, and the copy of the
// password is wiped before returning.
std::optional<std::string> loginCheck(std::string_view user, std::span<const std::uint8_t> password) {
  std::string wantUser = Settings().GetString("user");
  std::string wantPass = Settings().GetString("pass");
  bool userOk = sameBytes(asBytes(user), asBytes(wantUser));
  bool passOk = sameBytes(password, asBytes(wantPass));
  OPENSSL_cleanse(wantPass.data(), wantPass.size());
  if (userOk && passOk) return std::nullopt;
  return "password rejected for " + lark::text::quote(user);
}

std::string bannerText() { return ProductNotice(); }

std::string stackTrace() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "\n";
    out += names ? names[i] : "?";
  }
  std::free(names);
  return out;
}

// The SFTP engine's byte stream over an SSH session channel.
class ChannelStream final : public sftp::ByteStream {
 public:
  explicit ChannelStream(std::shared_ptr<ssh::Channel> ch) : ch_(std::move(ch)) {}
  lark::Result<std::size_t> read(std::span<std::uint8_t> buffer) override { return ch_->read(buffer); }
  lark::Status write(std::span<const std::uint8_t> data) override { return ch_->write(data); }
  void close() override { (void)ch_->close(); }

 private:
  std::shared_ptr<ssh::Channel> ch_;
};

// Grants the "sftp" subsystem and refuses every other request of a channel.
void answerChannelRequests(std::shared_ptr<ssh::Channel> ch, std::string host) {
  while (auto req = ch->next_request()) {
    const auto& p = req->payload;
    bool grant = req->type == "subsystem" && p.size() == 8 && std::memcmp(p.data() + 4, "sftp", 4) == 0;
    if (auto st = ch->reply(*req, grant); !st) log::Err(host + " caused error: " + st.message());
  }
}

// Counts the client host out of the admission map exactly once, when the
// connection task ends, however it ends.
class AdmissionGuard {
 public:
  explicit AdmissionGuard(std::string host) : host_(std::move(host)) {}
  ~AdmissionGuard() { admissionMap->OneDown(host_, true); }
  AdmissionGuard(const AdmissionGuard&) = delete;
  AdmissionGuard& operator=(const AdmissionGuard&) = delete;

 private:
  std::string host_;
};

void serveConnection(int fd, const std::shared_ptr<const ssh::ServerConfig>& config, const std::string& host) {
  auto handshake = ssh::Connection::handshake(fd, config);
  if (!handshake) {
    log::Err(host + " failed to perform handshake: " + log::escapeControl(handshake.error().message));
    glob::AddSessionsKO();
    return;
  }
  std::shared_ptr<ssh::Connection> conn = std::move(handshake.value());
  log::Conn(host + " connected");
  std::thread globals([conn] {
    while (auto req = conn->next_global_request()) (void)conn->reply(*req, false);
  });
  struct Joiner {
    std::shared_ptr<ssh::Connection>& c;
    std::thread& t;
    ~Joiner() {
      c->close();
      t.join();
    }
  } joiner{conn, globals};

  while (auto open = conn->next_channel_open()) {
    if (open->type != "session") {
      if (auto st = conn->reject(*open, 3, "unknown channel type", "en"); !st) {
        log::Err(host + " rejected channel: " + st.message());
      }
      continue;
    }
    auto accepted = conn->accept(*open);
    if (!accepted) {
      log::Err(host + " could not accept channel: " + accepted.error().message);
      glob::AddSessionsKO();
      return;
    }
    std::shared_ptr<ssh::Channel> channel = accepted.value();
    std::thread(answerChannelRequests, channel, host).detach();

    svc::root root(Settings().GetString("dir"), Settings().GetBool("readonly"));
    ChannelStream stream(channel);
    sftp::Engine engine(stream, root.handlers());
    glob::AddSessionsOK();
    sftp::RunResult result = engine.run();
    if (result.kind == sftp::RunResult::Kind::EndOfStream) {
      // The session ended normally: tell the client so before closing, or
      // OpenSSH's ssh and scp report the session as failed.
      (void)channel->send_exit_status(0);
      engine.close();
      log::Conn(host + " disconnected");
    } else if (result.kind == sftp::RunResult::Kind::Failure) {
      log::Conn(host + " disconnected with error: " + result.message);
    }
  }
}

}  // namespace

std::string getIPFromRemoteAddress(std::string_view address) {
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::string(address);
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::string(address);  // too many colons
  }
  return std::string(host);
}

void handleConn(int fd, std::shared_ptr<const ssh::ServerConfig> config, std::string host) {
  AdmissionGuard counted(host);
  try {
    serveConnection(fd, config, host);
  } catch (...) {
    log::Err("Recovered [panic] in `handleConn`. Stack strace: " + stackTrace());
  }
}

namespace {

[[noreturn]] void startupFailure(const std::string& line) {
  log::Err(line);
  std::_Exit(1);
}

// Resolves "host:port" to an IPv4 address; an empty host means every
// interface. Returns an error text on failure.
lark::Result<sockaddr_in> resolveIPv4(const std::string& bindto) {
  std::size_t colon = bindto.rfind(':');
  if (colon == std::string::npos) return lark::Error{"address " + bindto + ": missing port in address"};
  std::string host = bindto.substr(0, colon);
  std::string port = bindto.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return lark::Error{"listen tcp4 " + bindto + ": " + gai_strerror(rc)};
  sockaddr_in addr{};
  std::memcpy(&addr, res->ai_addr, sizeof addr);
  freeaddrinfo(res);
  return addr;
}

lark::Result<int> listenTCP(const std::string& bindto) {
  auto addr = resolveIPv4(bindto);
  if (!addr) return addr.error();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return lark::Error{"socket: " + sftp::describe_errno(errno)};
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr.value()), sizeof(sockaddr_in)) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return lark::Error{"listen tcp4 " + bindto + ": " + sftp::describe_errno(err)};
  }
  return fd;
}

std::string addressText(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

void tuneConnection(int fd) {
  int one = 1, idle = 15, interval = 15;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

}  // namespace

void startServer() {
  auto config = std::make_shared<ssh::ServerConfig>();
  config->identification = kIdentification;
  config->password_check = loginCheck;
  config->banner = bannerText;

  auto key = crypto::HostKey::generate();
  if (!key) startupFailure("Failed to generate private key: " + key.error().message);
  if (auto st = key.value()->check_signer(); !st) {
    startupFailure("Failed to create signer from private key: " + st.message());
  }
  std::string fingerprint = key.value()->fingerprint();
  config->host_key = std::move(key.value());

  auto listener = listenTCP(Settings().GetString("bindto"));
  if (!listener) {
    startupFailure("Failed to bind and listen (consider using a different --bindto parameter): " +
                   listener.error().message);
  }
  int lfd = listener.value();
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&bound), &len);
  log::Banner("Listening on " + addressText(bound));
  log::Banner("Host key fingerprint: " + fingerprint);

  std::shared_ptr<const ssh::ServerConfig> shared = config;
  while (true) {
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
    if (fd < 0) {
      log::Err("Failed to accept connection: accept: " + sftp::describe_errno(errno));
      continue;
    }
    std::string host = getIPFromRemoteAddress(addressText(peer));
    if (admissionMap->Distinct() > 0 && admissionMap->IsNew(host)) {
      log::Err(host + " connection rejected: Larkspindle! only allows 1 client at a time");
      ::close(fd);
      continue;
    }
    admissionMap->OneUp(host, true);
    tuneConnection(fd);
    std::thread(handleConn, fd, shared, host).detach();
  }
}

void serve() {
  admissionMap = clientmapper::ClientMap::New();
  log::LogInit(Settings().GetBool("nocolor"), Settings().GetBool("nolog"));
  log::Banner(ShortIdentification());

  // Block the interrupt in every thread from here on, so that only the
  // wait below receives it; later interrupts stay pending and change nothing.
  // An interrupt that the parent set to be ignored (a background job of a
  // script) would be discarded even while blocked: restore the default first.
  std::signal(SIGINT, SIG_DFL);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

  std::thread(startServer).detach();

  int sig = 0;
  while (sigwait(&interrupt, &sig) != 0) {
  }

  log::Stats("Served client sessions: " + std::to_string(glob::GetSessionsOK()));
  log::Stats("Failed client sessions: " + std::to_string(glob::GetSessionsKO()));
  log::Stats("Uploaded files:         " + std::to_string(glob::GetFilesUp()));
  log::Stats("Downloaded files:       " + std::to_string(glob::GetFilesDn()));
  log::Stats("Uploaded data:          " + glob::FormatBytes(glob::GetBytesUp()));
  log::Stats("Downloaded data:        " + glob::FormatBytes(glob::GetBytesDn()));
}

}  // namespace lark::cmd
