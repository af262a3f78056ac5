// HMAC-SHA1, HMAC-SHA1-96 and HMAC-SHA2-256 (RFC 4253 s6.4, RFC 6668) over
// OpenSSL's EVP_MAC.
#include <openssl/core_names.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/crypto/protection_impl.h"
#include "platform/wire/writer.h"

namespace lark::crypto::detail {

// A size mismatch is a programming error here, so it prints the sizes and aborts instead of
// returning.
void require_size(std::span<const std::uint8_t> bytes, std::size_t want, const char* what) {
  if (bytes.size() != want) {
    std::fprintf(stderr, "fatal: %s has %zu bytes, expected %zu\n", what, bytes.size(), want);
    std::abort();
  }
}

// Encrypts or decrypts in place and insists on as many output bytes as input; a cipher that held
// bytes back would hit the fatal path.
void cipher_in_place(EVP_CIPHER_CTX* ctx, std::span<std::uint8_t> data) {
  if (data.empty()) return;
  int out_len = 0;
  if (EVP_CipherUpdate(ctx, data.data(), &out_len, data.data(), static_cast<int>(data.size())) != 1 ||
      static_cast<std::size_t>(out_len) != data.size()) {
    openssl_fatal("EVP_CipherUpdate");
  }
}

// The key must be exactly info.key_len bytes; any MAC name containing "sha1" uses SHA-1 and every
// other name uses SHA-256.
HmacState::HmacState(const MacInfo& info, SecureBytes key) : tag_len_(info.tag_len), etm_(info.etm) {
  require_size(key.span(), info.key_len, "MAC key");
  const bool sha1 = info.name.find("sha1") != std::string_view::npos;
  MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) openssl_fatal("EVP_MAC_fetch(HMAC)");
  ctx_.reset(EVP_MAC_CTX_new(mac.get()));
  if (!ctx_) openssl_fatal("EVP_MAC_CTX_new");
  // Static, non-const arrays give OSSL_PARAM the char* it needs for the digest name.
  static char sha1_name[] = "SHA1";
  static char sha256_name[] = "SHA256";
  char* digest_name = sha1 ? sha1_name : sha256_name;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(ctx_.get(), key.data(), key.size(), params) != 1) openssl_fatal("EVP_MAC_init(HMAC)");
}

// Computes the MAC over the 4-byte sequence number followed by data into a full-size buffer, then
// copies only the first tag_len_ bytes into out.
void HmacState::compute(std::uint32_t seq, std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
  std::array<std::uint8_t, 4> seq_bytes{};
  wire::put_u32(seq_bytes.data(), seq);
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> full{};
  std::size_t full_len = 0;
  // A null key re-initialises HMAC with the key already set.
  if (EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr) != 1 ||
      EVP_MAC_update(ctx_.get(), seq_bytes.data(), seq_bytes.size()) != 1 ||
      EVP_MAC_update(ctx_.get(), data.data(), data.size()) != 1 ||
      EVP_MAC_final(ctx_.get(), full.data(), &full_len, full.size()) != 1 || full_len < tag_len_ ||
      out.size() < tag_len_) {
    openssl_fatal("HMAC");
  }
  // A tag_len_ below the digest size truncates; for example a 12-byte tag_len_ keeps 12 of the 20
  // SHA-1 bytes.
  std::copy_n(full.begin(), tag_len_, out.begin());
  OPENSSL_cleanse(full.data(), full.size());
}

// Recomputes the tag for seq and data and compares it with the received one.
bool HmacState::verify(std::uint32_t seq, std::span<const std::uint8_t> data, std::span<const std::uint8_t> tag) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> expect{};
  compute(seq, data, expect);
  // Compares only the first tag_len_ bytes, using ct_equal rather than an early-exit comparison.
  const bool ok = ct_equal(std::span<const std::uint8_t>(expect.data(), tag_len_), tag);
  OPENSSL_cleanse(expect.data(), expect.size());
  return ok;
}

}  // namespace lark::crypto::detail
