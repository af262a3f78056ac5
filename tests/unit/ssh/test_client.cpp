/*
 * An SSH client that drives the server transport from the other end of a socket.
 * Connection::handshake runs on the server side in a ServerThread, and its result is read after a
 * join. TestClient frames every packet through one PacketEncoder and one PacketDecoder.
 * key_exchange must come first: it swaps identification lines and KEXINIT messages, runs one
 * key-exchange method, checks the host signature against an exchange hash computed locally, and
 * installs the derived keys in both codecs. login, send and recv then work over the protected
 * stream. test_config hands out configs that all share one host key generated once per process.
 */
#include "test_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include "platform/crypto/hash.h"
#include "platform/crypto/host_key.h"
#include "platform/crypto/kex.h"
#include "platform/ssh/messages.h"
#include "platform/wire/reader.h"
#include "platform/wire/writer.h"

namespace lark::ssh::testing {

using wire::WireReader;
using wire::WireWriter;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::shared_ptr<ServerConfig> test_config() {
  // The static key is generated on the first call and shared by every config, so every test server
  // shows the same host key and generation runs only once; value() assumes that generation
  // succeeded.
  static std::shared_ptr<const crypto::HostKey> key = [] {
    auto k = crypto::HostKey::generate();
    return std::shared_ptr<const crypto::HostKey>(std::move(k.value()));
  }();
  auto config = std::make_shared<ServerConfig>();
  config->identification = "SSH-2.0-UnitServer";
  config->host_key = key;
  // Only user "user" with password "secret" is accepted; nullopt means success, and any string is
  // the refusal reason.
  config->password_check = [](std::string_view user, std::span<const std::uint8_t> pw) -> std::optional<std::string> {
    if (user == "user" && std::string_view(reinterpret_cast<const char*>(pw.data()), pw.size()) == "secret") {
      return std::nullopt;
    }
    return "refused";
  };
  // An empty banner text.
  config->banner = [] { return std::string(); };
  return config;
}

ServerThread::ServerThread(int fd, std::shared_ptr<const ServerConfig> config) {
  // The lambda copies the shared config, which keeps it alive for the whole handshake. result_ is
  // written only on the thread and is read in result() only after the join.
  thread_ = std::thread([this, fd, config] {
    result_ = std::make_unique<Result<std::unique_ptr<Connection>>>(Connection::handshake(fd, config));
  });
}

ServerThread::~ServerThread() {
  // The join here runs only when result() was never called, so the thread never outlives the
  // object.
  if (!joined_) thread_.join();
}

// The first call blocks until the handshake ends and joins; later calls return the same stored
// result without joining again.
Result<std::unique_ptr<Connection>>& ServerThread::result() {
  if (!joined_) {
    thread_.join();
    joined_ = true;
  }
  return *result_;
}

TestClient::~TestClient() { ::close(fd_); }

void TestClient::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

// send may write only part of the buffer, so the loop advances past the n bytes written until
// nothing is left. MSG_NOSIGNAL turns a write to a closed peer into an error rather than SIGPIPE,
// and a return of 0 is treated as failure too.
Status TestClient::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return Error{"client write failed"};
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// The payload is framed, and once keys are installed sealed, by the encoder's current state before
// the whole packet is written.
Status TestClient::send(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  encoder_.append(out, payload);
  return write_all(out);
}

Status TestClient::send_corrupted(std::span<const std::uint8_t> payload, std::size_t from_end) {
  std::vector<std::uint8_t> out;
  encoder_.append(out, payload);
  // Only the lowest bit of one byte changes; with from_end 1 it is the last byte of the packet as
  // sent.
  out[out.size() - from_end] ^= 0x01;
  return write_all(out);
}

// next() gives an error, a complete packet, or an empty optional when more bytes are needed. Only
// in that last case is up to 4096 bytes read into space the decoder prepares, and commit hands the
// count to the decoder. Both a read error and end of stream come back as "EOF".
Result<std::vector<std::uint8_t>> TestClient::recv() {
  while (true) {
    auto next = decoder_.next();
    if (!next) return next.error();
    if (next.value()) return std::vector<std::uint8_t>(next.value()->begin(), next.value()->end());
    auto space = decoder_.prepare(4096);
    ssize_t n = ::read(fd_, space.data(), space.size());
    if (n <= 0) return Error{"EOF"};
    decoder_.commit(static_cast<std::size_t>(n));
  }
}

Result<std::vector<std::uint8_t>> TestClient::recv_message() {
  while (true) {
    auto m = recv();
    // The first byte of a payload is its message number; errors are passed through at once.
    if (!m || (m.value()[0] != kMsgIgnore && m.value()[0] != kMsgDebug)) return m;
  }
}

// Pending data is read and thrown away until the stream ends. End of stream and ECONNRESET count
// as closed, and any other read error gives false.
bool TestClient::closed_by_peer() {
  std::uint8_t buf[4096];
  while (true) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

Status TestClient::key_exchange(const ClientOptions& o) {
  const std::string client_id = "SSH-2.0-UnitClient";
  auto line = bytes_of(client_id + "\r\n");
  if (auto st = write_all(line); !st) return st;
  std::string server_id;
  // The server line is read one byte at a time so that no byte of the binary packet after it is
  // taken from the socket outside the decoder. The '\n' is pushed before the loop test, so the
  // line ends in CR LF, and the resize below drops both.
  for (char c = 0; c != '\n';) {
    if (::read(fd_, &c, 1) != 1) return Error{"EOF in identification"};
    server_id.push_back(c);
  }
  server_id.resize(server_id.size() - 2);  // CR LF

  // The raw payload of the server KEXINIT is kept because it goes into the exchange hash.
  auto server_kexinit = recv();
  if (!server_kexinit) return server_kexinit.error();
  const crypto::KexInfo* kex = crypto::find_kex(o.kex);
  if (kex == nullptr) return Error{"unknown kex in test"};

  KexInit mine;
  crypto::random_bytes(mine.cookie);
  // With wrong_guess an unsupported method heads the list, so the client's first choice differs
  // from the negotiated one. Together with first_kex_packet_follows, the guessed packet sent below
  // must be thrown away by the server.
  if (o.wrong_guess) mine.kex.push_back("unknown-kex@example.org");
  mine.kex.push_back(o.kex);
  // The strict marker comes after the real method, so it is announced but never negotiated.
  if (o.strict) mine.kex.emplace_back("kex-strict-c-v00@openssh.com");
  mine.host_key = {"ecdsa-sha2-nistp256"};
  mine.cipher_c2s = mine.cipher_s2c = {o.cipher};
  mine.mac_c2s = mine.mac_s2c = {o.mac};
  mine.compression_c2s = mine.compression_s2c = {"none"};
  mine.first_kex_packet_follows = o.wrong_guess;
  // These exact bytes are kept as I_C for the exchange hash.
  const auto client_kexinit = build_kexinit(mine);

  // An IGNORE payload: the message number followed by a zero-length string.
  const std::vector<std::uint8_t> ignore = {kMsgIgnore, 0, 0, 0, 0};
  if (o.ignore_before_kexinit) {
    if (auto st = send(ignore); !st) return st;
  }
  if (auto st = send(client_kexinit); !st) return st;
  if (o.wrong_guess) {
    WireWriter bogus;
    // The wrongly guessed packet: the method-init message number with 32 filler bytes.
    bogus.u8(kMsgKexInitMethod).string(std::string(32, 'g'));
    if (auto st = send(bogus.buffer()); !st) return st;
  }
  if (o.ignore_during_kex) {
    if (auto st = send(ignore); !st) return st;
  }

  auto kc = crypto::KexClient::start(*kex);
  if (!kc) return kc.error();
  const auto q_c = kc.value()->client_public();
  WireWriter init;
  init.u8(kMsgKexInitMethod);
  // The method decides whether the client public value is sent as an mpint or as a string; the
  // exchange hash below must use the same encoding.
  if (kex->public_as_mpint) {
    init.mpint_unsigned(q_c);
  } else {
    init.string(q_c);
  }
  if (auto st = send(init.buffer()); !st) return st;

  auto reply = recv();
  if (!reply) return reply.error();
  WireReader r(reply.value());
  // The reply must hold exactly the host key, the server public value and the signature;
  // expect_end rejects trailing bytes.
  if (r.u8() != kMsgKexReplyMethod) return Error{"expected KEX reply"};
  auto k_s = r.string();
  auto server_public = kex->public_as_mpint ? r.mpint() : r.string();
  auto signature = r.string();
  if (!r.expect_end()) return Error{"bad KEX reply"};
  auto k = kc.value()->finish(server_public);
  if (!k) return k.error();

  // H computed here from the definitions in RFC 4253 s8 / RFC 5656 s4,
  // independently of the server's code.
  WireWriter h_in;
  // The hash input order is V_C, V_S, I_C, I_S, K_S, then both public values, then the shared
  // secret. The secret is appended as the bytes finish returned, with no further length prefix.
  h_in.string(client_id).string(server_id).string(client_kexinit).string(server_kexinit.value()).string(k_s);
  if (kex->public_as_mpint) {
    h_in.mpint_unsigned(q_c).string(server_public);
  } else {
    h_in.string(q_c).string(server_public);
  }
  h_in.raw(k.value().span());
  const auto h = crypto::digest(kex->hash, h_in.buffer());
  if (!crypto::verify_host_signature(k_s, h, signature)) return Error{"host signature does not verify"};

  auto newkeys = recv();
  if (!newkeys) return newkeys.error();
  // The server sends NEWKEYS first, and it must be exactly the one message-number byte; the client
  // answers with its own before switching keys.
  if (newkeys.value() != std::vector<std::uint8_t>{kMsgNewKeys}) return Error{"expected NEWKEYS"};
  if (auto st = send(std::vector<std::uint8_t>{kMsgNewKeys}); !st) return st;

  const crypto::CipherInfo* cipher = crypto::find_cipher(o.cipher);
  // AEAD ciphers carry their own tag, so no MAC is looked up and the integrity keys E and F stay
  // empty.
  const crypto::MacInfo* mac = cipher->aead ? nullptr : crypto::find_mac(o.mac);
  // h serves as both the exchange hash and the session identifier because this is the first key
  // exchange. Letters A/C/E give the client to server IV, key and MAC key, and B/D/F give the same
  // for server to client.
  auto derive = [&](char letter, std::size_t n) { return crypto::derive_key(kex->hash, k.value().span(), h, letter, h, n); };
  crypto::DirectionKeys c2s{derive('A', cipher->iv_len), derive('C', cipher->key_len),
                            mac ? derive('E', mac->key_len) : crypto::SecureBytes()};
  crypto::DirectionKeys s2c{derive('B', cipher->iv_len), derive('D', cipher->key_len),
                            mac ? derive('F', mac->key_len) : crypto::SecureBytes()};
  encoder_.set_sealer(crypto::make_sealer(*cipher, mac, std::move(c2s)));
  decoder_.set_opener(crypto::make_opener(*cipher, mac, std::move(s2c)));
  // In strict mode both sequence numbers restart at zero after NEWKEYS, as the server does;
  // without this every later packet would fail its check.
  if (o.strict) {
    encoder_.reset_sequence();
    decoder_.reset_sequence();
  }
  return {};
}

Status TestClient::login() {
  WireWriter service;
  service.u8(kMsgServiceRequest).string("ssh-userauth");
  if (auto st = send(service.buffer()); !st) return st;
  auto accept = recv_message();
  if (!accept || accept.value()[0] != kMsgServiceAccept) return Error{"no SERVICE_ACCEPT"};
  WireWriter auth;
  // Boolean false means a plain password login and not a password change.
  auth.u8(kMsgUserauthRequest).string("user").string("ssh-connection").string("password").boolean(false).string("secret");
  if (auto st = send(auth.buffer()); !st) return st;
  auto answer = recv_message();
  // Both replies go through recv_message, so IGNORE and DEBUG packets from the server are skipped.
  if (!answer || answer.value()[0] != kMsgUserauthSuccess) return Error{"login refused"};
  return {};
}

}  // namespace lark::ssh::testing
