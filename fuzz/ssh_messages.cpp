// Fuzzes the parsers of client messages: KEXINIT (and negotiation against
// the server's offer), user authentication requests through the whole
// authentication step, channel opens, channel and global requests, and the
// other channel messages.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ssh/messages.h"
#include "platform/ssh/negotiate.h"
#include "platform/ssh/userauth.h"
#include "platform/wire/quote.h"

using namespace lark::ssh;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);

  if (auto kexinit = parse_kexinit(in)) {
    KexInit server;
    server.kex = {"curve25519-sha256@libssh.org", "diffie-hellman-group14-sha1", std::string(kStrictKexServer)};
    server.host_key = {std::string(kHostKeyAlgorithm)};
    server.cipher_c2s = server.cipher_s2c = {"aes128-gcm@openssh.com", "aes128-ctr"};
    server.mac_c2s = server.mac_s2c = {"hmac-sha2-256", "hmac-sha1-96"};
    server.compression_c2s = server.compression_s2c = {"none"};
    auto chosen = negotiate(*kexinit, server);
    if (chosen.ok()) (void)guess_matches(*kexinit, chosen.value());
    (void)build_kexinit(*kexinit);
  }

  if (auto req = parse_userauth_request(in)) (void)parse_password_payload(req->method_payload);
  {
    // One authentication step may wipe the bytes it was given: work on a copy.
    std::vector<std::uint8_t> copy(in.begin(), in.end());
    if (!copy.empty()) {
      UserAuth auth([](std::string_view, std::span<const std::uint8_t>) -> std::optional<std::string> { return "no"; },
                    [] { return std::string("banner"); });
      (void)auth.on_message(copy);
      (void)lark::text::quote(std::string_view(reinterpret_cast<const char*>(data), size));
    }
  }

  (void)parse_channel_open(in);
  (void)parse_channel_request(in);
  (void)parse_global_request(in);
  (void)parse_channel_message(in);
  return 0;
}
