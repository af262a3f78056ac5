/*
 * Chooses a connection's algorithms from the client's and server's KEXINIT lists. choose walks the
 * client's list in order and returns the first name the server also lists, so the client's
 * preference decides. negotiate applies choose to each category and looks up implementations for
 * the key exchange, ciphers and MACs. It fails with an error naming both lists when a category has
 * no common name or a chosen name has no implementation. guess_matches tells whether the client's
 * guessed first key-exchange packet fits the result.
 */
#include "platform/ssh/negotiate.h"

namespace lark::ssh {

bool is_marker(std::string_view name) {
  // These names announce features inside the algorithm lists and must never be chosen as
  // algorithms.
  return name == kStrictKexServer || name == kStrictKexClient || name == "ext-info-c" || name == "ext-info-s";
}

// Example: client [b, a], server [a, b] gives b. An empty list on either side gives std::nullopt.
// A marker is skipped even if the server lists it too.
std::optional<std::string> choose(const std::vector<std::string>& client, const std::vector<std::string>& server) {
  for (const auto& c : client) {
    if (is_marker(c)) continue;
    for (const auto& s : server) {
      if (c == s) return c;
    }
  }
  return std::nullopt;
}

// Example: {"a", "b"} gives "[a b]" and an empty list gives "[]", for use in error text.
std::string format_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ' ';
    out += names[i];
  }
  out += ']';
  return out;
}

namespace {
Error no_common(std::string_view what, const std::vector<std::string>& client, const std::vector<std::string>& server) {
  return Error{"ssh: no common algorithm for " + std::string(what) + "; client offered: " + format_list(client) +
               ", server offered: " + format_list(server)};
}
}  // namespace

Result<Algorithms> negotiate(const KexInit& client, const KexInit& server) {
  Algorithms out;
  auto kex = choose(client.kex, server.kex);
  if (!kex) return no_common("key exchange", client.kex, server.kex);
  out.kex = crypto::find_kex(*kex);
  // For the host key, only the presence of a common name is checked; the chosen name is not
  // stored.
  if (!choose(client.host_key, server.host_key)) return no_common("host key", client.host_key, server.host_key);
  auto c2s = choose(client.cipher_c2s, server.cipher_c2s);
  if (!c2s) return no_common("client to server cipher", client.cipher_c2s, server.cipher_c2s);
  auto s2c = choose(client.cipher_s2c, server.cipher_s2c);
  if (!s2c) return no_common("server to client cipher", client.cipher_s2c, server.cipher_s2c);
  out.cipher_c2s = crypto::find_cipher(*c2s);
  out.cipher_s2c = crypto::find_cipher(*s2c);
  // A null lookup means the name matched but has no implementation here. This is an error apart
  // from the no-common case, and it must be caught before aead is read below.
  if (out.kex == nullptr || out.cipher_c2s == nullptr || out.cipher_s2c == nullptr) {
    return Error{"ssh: negotiated an algorithm without an implementation"};
  }
  // A MAC is negotiated only for a non-AEAD cipher, so with AEAD the MAC lists are ignored and may
  // share no name.
  if (!out.cipher_c2s->aead) {
    auto mac = choose(client.mac_c2s, server.mac_c2s);
    if (!mac) return no_common("client to server MAC", client.mac_c2s, server.mac_c2s);
    out.mac_c2s = crypto::find_mac(*mac);
    if (out.mac_c2s == nullptr) return Error{"ssh: negotiated an algorithm without an implementation"};
  }
  if (!out.cipher_s2c->aead) {
    auto mac = choose(client.mac_s2c, server.mac_s2c);
    if (!mac) return no_common("server to client MAC", client.mac_s2c, server.mac_s2c);
    out.mac_s2c = crypto::find_mac(*mac);
    if (out.mac_s2c == nullptr) return Error{"ssh: negotiated an algorithm without an implementation"};
  }
  // Compression needs a common name in each direction, but the result is not recorded.
  if (!choose(client.compression_c2s, server.compression_c2s)) {
    return no_common("client to server compression", client.compression_c2s, server.compression_c2s);
  }
  if (!choose(client.compression_s2c, server.compression_s2c)) {
    return no_common("server to client compression", client.compression_s2c, server.compression_s2c);
  }
  return out;
}

// The empty checks come first so front() is never called on an empty list. The host key guess is
// compared with kHostKeyAlgorithm, not with a negotiated value.
bool guess_matches(const KexInit& client, const Algorithms& chosen) {
  // RFC 4253 s7: the guess is right when the client's preferred key
  // exchange and host key algorithms are the ones negotiated.
  return !client.kex.empty() && !client.host_key.empty() && chosen.kex != nullptr &&
         client.kex.front() == chosen.kex->name && client.host_key.front() == kHostKeyAlgorithm;
}

}  // namespace lark::ssh
