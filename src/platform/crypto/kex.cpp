// The key-exchange table and the generic server step shared by every family.
#include "platform/crypto/kex.h"

#include "platform/crypto/kex_impl.h"

namespace lark::crypto {

// Built once on first call; the string_view names point at literals, so they stay valid for the
// program's lifetime.
const std::vector<KexInfo>& kex_table() {
  // clang-format off
  static const std::vector<KexInfo> table = {
      {"curve25519-sha256@libssh.org", HashAlg::Sha256, false},
      {"ecdh-sha2-nistp256",           HashAlg::Sha256, false},
      {"ecdh-sha2-nistp384",           HashAlg::Sha384, false},
      {"ecdh-sha2-nistp521",           HashAlg::Sha512, false},
      {"diffie-hellman-group14-sha1",  HashAlg::Sha1,   true},
  };
  // clang-format on
  return table;
}

// Exact, case-sensitive match; the returned pointer refers into the static table and never
// dangles.
const KexInfo* find_kex(std::string_view name) {
  for (const auto& k : kex_table()) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

// Dispatches on the name, not on table identity, so a KexInfo with a name not listed here yields
// an Error.
Result<std::unique_ptr<KexClient>> KexClient::start(const KexInfo& kex) {
  if (kex.name == "curve25519-sha256@libssh.org") return detail::start_x25519();
  if (kex.name == "ecdh-sha2-nistp256") return detail::start_ecdh("P-256");
  if (kex.name == "ecdh-sha2-nistp384") return detail::start_ecdh("P-384");
  if (kex.name == "ecdh-sha2-nistp521") return detail::start_ecdh("P-521");
  if (kex.name == "diffie-hellman-group14-sha1") return detail::start_dh_group14();
  return Error{"unsupported key exchange method " + std::string(kex.name)};
}

// The server's side is the same computation as the client's with the roles
// swapped: make an ephemeral key pair, then combine it with the peer's value.
Result<KexServerResult> kex_server(const KexInfo& kex, std::span<const std::uint8_t> client_public) {
  // The client class serves as the server's party, as the comment above explains.
  auto party = KexClient::start(kex);
  if (!party) return party.error();
  auto secret = (*party)->finish(client_public);
  if (!secret) return secret.error();
  KexServerResult out;
  // After finish, client_public() returns this party's own value, which is the server's public
  // value here.
  out.server_public = (*party)->client_public();
  out.shared_secret_mpint = std::move(secret.value());
  return out;
}

namespace detail {

// Example: magnitude 00 00 80 01 skips two zeros, leaving 80 01 with the top bit set, so len is 3
// and the result is 00 00 00 03 00 80 01. An all-zero or empty magnitude gives four zero bytes, an
// mpint of length 0.
SecureBytes mpint_from_magnitude(std::span<const std::uint8_t> magnitude) {
  std::size_t skip = 0;
  while (skip < magnitude.size() && magnitude[skip] == 0) ++skip;
  const auto m = magnitude.subspan(skip);
  const bool pad = !m.empty() && (m[0] & 0x80) != 0;
  const std::size_t len = m.size() + (pad ? 1 : 0);
  SecureBytes out(4 + len);
  out.data()[0] = static_cast<std::uint8_t>(len >> 24);
  out.data()[1] = static_cast<std::uint8_t>(len >> 16);
  out.data()[2] = static_cast<std::uint8_t>(len >> 8);
  out.data()[3] = static_cast<std::uint8_t>(len);
  std::copy(m.begin(), m.end(), out.data() + 4 + (pad ? 1 : 0));  // the pad byte is already 0
  return out;
}

// Two-call derive: the first call reports the needed length, the second writes the secret.
Result<SecureBytes> derive_shared(EVP_PKEY* own, EVP_PKEY* peer) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  std::size_t len = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) return openssl_error("key agreement setup failed");
  // The final argument 1 asks OpenSSL to validate the peer key before deriving.
  if (EVP_PKEY_derive_set_peer_ex(ctx.get(), peer, 1) != 1) return openssl_error("invalid peer public key");
  if (EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1) return openssl_error("key agreement failed");
  SecureBytes secret(len);
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1) return openssl_error("key agreement failed");
  // Trims to the length the second call actually wrote.
  secret.resize(len);
  return secret;
}

}  // namespace detail

}  // namespace lark::crypto
