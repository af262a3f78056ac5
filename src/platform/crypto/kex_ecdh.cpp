// ecdh-sha2-nistp256/384/521 (RFC 5656 s4): ECDH on the NIST curves with
// public values as uncompressed points (SEC 1 s2.3.3); K is the X coordinate
// of the shared point (RFC 5656 s4, SEC 1 s3.3.1).
#include <openssl/core_names.h>

#include <array>
#include <string>

#include "platform/crypto/kex_impl.h"

namespace lark::crypto::detail {

namespace {

std::size_t field_bytes(std::string_view group) {
  if (group == "P-256") return 32;
  if (group == "P-384") return 48;
  return 66;  // P-521
}

class EcdhParty final : public KexClient {
 public:
  EcdhParty(PkeyPtr own, const char* group) : own_(std::move(own)), group_(group) {}

  std::vector<std::uint8_t> client_public() const override {
    std::array<std::uint8_t, 1 + 2 * 66> buf{};
    std::size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(own_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, buf.data(), buf.size(), &len) !=
        1) {
      openssl_fatal("EVP_PKEY_get_octet_string_param(EC public key)");
    }
    return {buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len)};
  }

  Result<SecureBytes> finish(std::span<const std::uint8_t> peer_public) override {
    const std::size_t field = field_bytes(group_);
    // Only the uncompressed form is allowed; this also keeps out the
    // one-byte encoding of the point at infinity.
    if (peer_public.size() != 1 + 2 * field || peer_public[0] != 0x04) {
      return Error{"invalid ECDH public value encoding"};
    }
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group_.data(), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(peer_public.data()),
                                          peer_public.size()),
        OSSL_PARAM_construct_end(),
    };
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    // Decoding the point checks that it lies on the curve; derive_shared
    // then runs OpenSSL's full public-key check on it as well.
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) != 1) {
      return openssl_error("invalid ECDH public value");
    }
    PkeyPtr peer(raw);
    auto shared = derive_shared(own_.get(), peer.get());
    if (!shared) return shared.error();
    if (shared->size() != field) return Error{"unexpected ECDH shared secret size"};
    return mpint_from_magnitude(shared->span());
  }

 private:
  PkeyPtr own_;
  std::string group_;
};

}  // namespace

Result<std::unique_ptr<KexClient>> start_ecdh(const char* group) {
  PkeyPtr own(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", group));
  if (!own) return openssl_error("EC key generation failed");
  return std::unique_ptr<KexClient>(std::make_unique<EcdhParty>(std::move(own), group));
}

}  // namespace lark::crypto::detail
