// diffie-hellman-group14-sha1 (RFC 4253 s8): finite-field Diffie-Hellman in
// the 2048-bit MODP group of RFC 3526 s3 (generator 2). Public values travel
// as mpints; K is g^xy mod p.
#include <openssl/core_names.h>

#include "platform/crypto/kex_impl.h"

namespace lark::crypto::detail {

namespace {

// OpenSSL's name for the RFC 3526 2048-bit group.
char kGroupName[] = "modp_2048";
// Bits of private exponent: twice the strength of the strongest cipher key
// that can be derived (256 bits), well above OpenSSL's default for the group.
constexpr int kPrivateBits = 512;
// A 2048-bit value as an mpint is at most 257 bytes (a 0x00 sign byte).
constexpr std::size_t kMaxMpintBytes = 257;

class DhParty final : public KexClient {
 public:
  DhParty(PkeyPtr own, BnPtr p_minus_1) : own_(std::move(own)), p_minus_1_(std::move(p_minus_1)) {}

  std::vector<std::uint8_t> client_public() const override {
    BIGNUM* pub = nullptr;
    if (EVP_PKEY_get_bn_param(own_.get(), OSSL_PKEY_PARAM_PUB_KEY, &pub) != 1) {
      openssl_fatal("EVP_PKEY_get_bn_param(DH public key)");
    }
    BnPtr holder(pub);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(BN_num_bytes(pub)));
    BN_bn2bin(pub, out.data());
    return out;
  }

  // `peer_public` is the peer's mpint as sent, without its length field.
  Result<SecureBytes> finish(std::span<const std::uint8_t> peer_public) override {
    if (peer_public.size() > kMaxMpintBytes) return Error{"DH public value too long"};
    if (!peer_public.empty() && (peer_public[0] & 0x80) != 0) return Error{"DH public value is negative"};
    BnPtr y(BN_bin2bn(peer_public.data(), static_cast<int>(peer_public.size()), nullptr));
    if (!y) return openssl_error("DH public value");
    // RFC 4253 s8: values outside [1, p-1] must not be accepted; 1 and p-1
    // are refused too, as they confine the secret to {1, p-1}.
    if (BN_cmp(y.get(), BN_value_one()) <= 0 || BN_cmp(y.get(), p_minus_1_.get()) >= 0) {
      return Error{"DH public value out of range"};
    }
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, y.get()) != 1) {
      return openssl_error("DH parameters");
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
      return openssl_error("invalid DH public value");
    }
    PkeyPtr peer(raw);
    auto shared = derive_shared(own_.get(), peer.get());
    if (!shared) return shared.error();
    return mpint_from_magnitude(shared->span());
  }

 private:
  PkeyPtr own_;
  BnPtr p_minus_1_;
};

}  // namespace

Result<std::unique_ptr<KexClient>> start_dh_group14() {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
  int priv_bits = kPrivateBits;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0),
      OSSL_PARAM_construct_int(OSSL_PKEY_PARAM_DH_PRIV_LEN, &priv_bits),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_params(ctx.get(), params) != 1 ||
      EVP_PKEY_generate(ctx.get(), &raw) != 1) {
    return openssl_error("DH key generation failed");
  }
  PkeyPtr own(raw);
  BIGNUM* p = nullptr;
  if (EVP_PKEY_get_bn_param(own.get(), OSSL_PKEY_PARAM_FFC_P, &p) != 1) return openssl_error("DH group prime");
  BnPtr p_minus_1(p);
  if (BN_sub_word(p_minus_1.get(), 1) != 1) return openssl_error("DH group prime");
  return std::unique_ptr<KexClient>(std::make_unique<DhParty>(std::move(own), std::move(p_minus_1)));
}

}  // namespace lark::crypto::detail
