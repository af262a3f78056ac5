// curve25519-sha256 (RFC 8731): X25519 (RFC 7748) with raw 32-byte public
// values; K is the X25519 output read as a big-endian number.
#include <openssl/crypto.h>

#include <array>

#include "platform/crypto/kex_impl.h"

namespace lark::crypto::detail {

namespace {

constexpr std::size_t kX25519Len = 32;

class X25519Party final : public KexClient {
 public:
  explicit X25519Party(PkeyPtr own) : own_(std::move(own)) {}

  std::vector<std::uint8_t> client_public() const override {
    std::vector<std::uint8_t> pub(kX25519Len);
    std::size_t len = pub.size();
    if (EVP_PKEY_get_raw_public_key(own_.get(), pub.data(), &len) != 1 || len != kX25519Len) {
      openssl_fatal("EVP_PKEY_get_raw_public_key(X25519)");
    }
    return pub;
  }

  Result<SecureBytes> finish(std::span<const std::uint8_t> peer_public) override {
    if (peer_public.size() != kX25519Len) return Error{"invalid curve25519 public value length"};
    PkeyPtr peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer_public.data(), peer_public.size()));
    if (!peer) return openssl_error("invalid curve25519 public value");
    auto shared = derive_shared(own_.get(), peer.get());
    if (!shared) return shared.error();
    // RFC 7748 s6.1 / RFC 8731 s3: an all-zero output (a low-order peer
    // point) must be refused. OpenSSL refuses it too; this states the rule.
    static constexpr std::array<std::uint8_t, kX25519Len> kZero{};
    if (shared->size() != kX25519Len || CRYPTO_memcmp(shared->data(), kZero.data(), kX25519Len) == 0) {
      return Error{"curve25519 shared secret is zero"};
    }
    return mpint_from_magnitude(shared->span());
  }

 private:
  PkeyPtr own_;
};

}  // namespace

Result<std::unique_ptr<KexClient>> start_x25519() {
  PkeyPtr own(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  if (!own) return openssl_error("X25519 key generation failed");
  return std::unique_ptr<KexClient>(std::make_unique<X25519Party>(std::move(own)));
}

}  // namespace lark::crypto::detail
