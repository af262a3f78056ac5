// The "ecdsa-sha2-nistp256" host key (RFC 5656 s3.1, s3.1.2).
#include "platform/crypto/host_key.h"

#include <openssl/core_names.h>
#include <openssl/err.h>

#include <array>

#include "platform/crypto/hash.h"
#include "platform/crypto/openssl_ptr.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/wire/reader.h"
#include "platform/wire/writer.h"

namespace lark::crypto {

namespace {

constexpr std::string_view kKeyType = "ecdsa-sha2-nistp256";
constexpr std::string_view kCurveId = "nistp256";
// 1 prefix byte plus 32 bytes each of X and Y.
constexpr std::size_t kPointLen = 65;  // 0x04 || X || Y
// r and s are below the group order: at most 32 bytes, 33 as an mpint.
constexpr std::size_t kMaxScalarMpint = 33;

// The P-256 public key of an uncompressed point, or null if the point is not
// on the curve.
detail::PkeyPtr public_key_from_point(std::span<const std::uint8_t> point) {
  // Compressed points and wrong lengths are refused before OpenSSL is asked to decode anything.
  if (point.size() != kPointLen || point[0] != 0x04) return nullptr;
  // The buffer is non-const because OSSL_PARAM_construct_utf8_string takes char*; the size 0 makes
  // OpenSSL take the string's own length.
  char group[] = "P-256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(point.data()), point.size()),
      OSSL_PARAM_construct_end(),
  };
  detail::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) != 1) {
    return nullptr;
  }
  return detail::PkeyPtr(raw);
}

// Reads a non-negative mpint of at most kMaxScalarMpint bytes.
BIGNUM* scalar_from_mpint(std::span<const std::uint8_t> m) {
  // An SSH mpint of zero is empty, so a zero r or s is refused here, as are negative values (sign
  // bit set) and anything over 33 bytes.
  if (m.empty() || m.size() > kMaxScalarMpint || (m[0] & 0x80) != 0) return nullptr;
  return BN_bin2bn(m.data(), static_cast<int>(m.size()), nullptr);
}

void put_bn_mpint(wire::WireWriter& w, const BIGNUM* bn) {
  std::array<std::uint8_t, 32> mag{};
  // Writes a fixed 32-byte, zero-padded magnitude; a value wider than 32 bytes makes it return -1.
  const int n = BN_bn2binpad(bn, mag.data(), static_cast<int>(mag.size()));
  if (n < 0) detail::openssl_fatal("BN_bn2binpad");
  w.mpint_unsigned(mag);
}

}  // namespace

struct HostKey::Impl {
  detail::PkeyPtr key;
};

HostKey::HostKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HostKey::~HostKey() = default;

// Generates the key, reads back its 65-byte uncompressed point, and builds the SSH public blob
// from it.
Result<std::unique_ptr<HostKey>> HostKey::generate() {
  auto impl = std::make_unique<Impl>();
  impl->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!impl->key) return detail::openssl_error("host key generation failed");
  std::array<std::uint8_t, kPointLen> point{};
  std::size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(impl->key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                      &len) != 1 ||
      len != kPointLen) {
    return detail::openssl_error("host key public point");
  }
  // new is used because the constructor is private, which make_unique cannot reach.
  std::unique_ptr<HostKey> key(new HostKey(std::move(impl)));
  // The writer writes the blob straight into the new key's blob_.
  wire::WireWriter w(key->blob_);
  w.string(kKeyType).string(kCurveId).string(point);
  return key;
}

// Round-trips a signature over 32 random bytes through the SSH encodings, so both sign and
// verify_host_signature are exercised.
Status HostKey::check_signer() const {
  std::array<std::uint8_t, 32> probe{};
  random_bytes(probe);
  auto sig = sign(probe);
  if (!sig) return sig.error();
  if (!verify_host_signature(blob_, probe, *sig)) return Error{"host key signature does not verify"};
  return Status::Ok();
}

Result<std::vector<std::uint8_t>> HostKey::sign(std::span<const std::uint8_t> data) const {
  // A context per call: concurrent connections sign with the same key.
  detail::MdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t der_len = 0;
  // The first EVP_DigestSign call with a null buffer only reports the largest DER length; the
  // second writes the signature and sets der_len to its real size.
  if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, impl_->key.get(), nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &der_len, data.data(), data.size()) != 1) {
    return detail::openssl_error("host key signing failed");
  }
  std::vector<std::uint8_t> der(der_len);
  if (EVP_DigestSign(ctx.get(), der.data(), &der_len, data.data(), data.size()) != 1) {
    return detail::openssl_error("host key signing failed");
  }
  // OpenSSL gives DER (SEQUENCE { r, s }); SSH wants mpint r, mpint s.
  const unsigned char* p = der.data();
  // Parses only der_len bytes, which may be fewer than the vector holds.
  detail::EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len)));
  if (!sig) return detail::openssl_error("host key signature decoding failed");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  wire::WireWriter inner;
  put_bn_mpint(inner, r);
  put_bn_mpint(inner, s);
  wire::WireWriter out;
  // The mpint pair is nested as one string after the key type.
  out.string(kKeyType).string(inner.buffer());
  return out.take();
}

std::string HostKey::fingerprint() const {
  const auto d = digest(HashAlg::Sha256, blob_);
  // 32 digest bytes need 4 * 11 = 44 base64 characters, plus 1 for the NUL that EVP_EncodeBlock
  // appends: 45.
  std::array<unsigned char, 4 * ((32 + 2) / 3) + 1> b64{};
  const int n = EVP_EncodeBlock(b64.data(), d.data(), static_cast<int>(d.size()));
  // n counts the characters without the NUL.
  std::string text(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n));
  while (!text.empty() && text.back() == '=') text.pop_back();
  // The 44 characters end in one '=' for 32 bytes, so 43 are left after the padding is stripped.
  return "SHA256:" + text;
}

// Any parse, decode or verification failure gives false, never an error; the SSH r and s are
// rebuilt into DER because EVP_DigestVerify takes DER.
bool verify_host_signature(std::span<const std::uint8_t> public_blob, std::span<const std::uint8_t> data,
                           std::span<const std::uint8_t> signature_blob) {
  wire::WireReader kr(public_blob);
  const auto type = kr.string_view();
  const auto curve = kr.string_view();
  const auto point = kr.string();
  // Each blob must be consumed fully and name this exact key type and curve.
  if (!kr.expect_end() || type != kKeyType || curve != kCurveId) return false;
  detail::PkeyPtr key = public_key_from_point(point);
  if (!key) return false;

  wire::WireReader sr(signature_blob);
  const auto sig_type = sr.string_view();
  const auto inner = sr.string();
  if (!sr.expect_end() || sig_type != kKeyType) return false;
  wire::WireReader ir(inner);
  const auto r_bytes = ir.mpint();
  const auto s_bytes = ir.mpint();
  if (!ir.expect_end()) return false;
  detail::BnPtr r(scalar_from_mpint(r_bytes));
  detail::BnPtr s(scalar_from_mpint(s_bytes));
  if (!r || !s) return false;
  detail::EcdsaSigPtr sig(ECDSA_SIG_new());
  // ECDSA_SIG_set0 takes ownership only on success; on failure r and s are still owned by their
  // BnPtr holders and freed there.
  if (!sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
  static_cast<void>(r.release());  // now owned by sig
  static_cast<void>(s.release());
  unsigned char* der_raw = nullptr;
  // i2d_ECDSA_SIG allocates the buffer when given a null pointer, and der frees it.
  const int der_len = i2d_ECDSA_SIG(sig.get(), &der_raw);
  if (der_len <= 0) return false;
  detail::OsslBytesPtr der(der_raw);

  detail::MdCtxPtr ctx(EVP_MD_CTX_new());
  const bool ok =
      ctx && EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) == 1 &&
      EVP_DigestVerify(ctx.get(), der.get(), static_cast<std::size_t>(der_len), data.data(), data.size()) == 1;
  // Clears the thread's OpenSSL error queue so a rejected signature leaves no stale entries behind
  // for later error reporting.
  ERR_clear_error();
  return ok;
}

}  // namespace lark::crypto
