/*
 * Hashing for the SSH layer over OpenSSL's EVP digests: HashAlg picks the digest, and Hasher owns
 * one EVP_MD_CTX behind a pimpl so callers never see OpenSSL types. A Hasher is used as construct,
 * then any number of update calls, then finish; digest() runs that sequence in one call.
 * derive_key drives a context of its own to build RFC 4253 keys, rehashing its growing output
 * until enough bytes exist. Every OpenSSL failure goes to detail::openssl_fatal rather than being
 * returned.
 */
#include "platform/crypto/hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

#include "platform/crypto/openssl_ptr.h"

namespace lark::crypto {

namespace {

// Maps each enumerator to its static OpenSSL digest object, which needs no freeing.
const EVP_MD* md_of(HashAlg alg) {
  switch (alg) {
    case HashAlg::Sha1:
      return EVP_sha1();
    case HashAlg::Sha256:
      return EVP_sha256();
    case HashAlg::Sha384:
      return EVP_sha384();
    case HashAlg::Sha512:
      return EVP_sha512();
  }
  // Reached only for a value outside the four enumerators, such as one made by a cast; it falls
  // back to SHA-256.
  return EVP_sha256();
}

}  // namespace

// EVP_MD_get_size returns an int, for example 48 for Sha384 or 20 for Sha1.
std::size_t digest_size(HashAlg alg) { return static_cast<std::size_t>(EVP_MD_get_size(md_of(alg))); }

struct Hasher::Impl {
  detail::MdCtxPtr ctx;
};

Hasher::Hasher(HashAlg alg) : impl_(std::make_unique<Impl>()) {
  impl_->ctx.reset(EVP_MD_CTX_new());
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), md_of(alg), nullptr) != 1) {
    detail::openssl_fatal("EVP_DigestInit_ex");
  }
}

Hasher::~Hasher() = default;
// A moved-from Hasher holds a null impl_, so update and finish may only be called on one that has
// not been moved from.
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::span<const std::uint8_t> data) {
  if (EVP_DigestUpdate(impl_->ctx.get(), data.data(), data.size()) != 1) {
    detail::openssl_fatal("EVP_DigestUpdate");
  }
}

std::vector<std::uint8_t> Hasher::finish() {
  // Sizes the buffer from the context's own digest; len then reports the bytes written and the
  // resize trims to exactly that.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(EVP_MD_CTX_get_size(impl_->ctx.get())));
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &len) != 1) detail::openssl_fatal("EVP_DigestFinal_ex");
  out.resize(len);
  return out;
}

// One-shot form of the construct, update, finish sequence.
std::vector<std::uint8_t> digest(HashAlg alg, std::span<const std::uint8_t> data) {
  Hasher h(alg);
  h.update(data);
  return h.finish();
}

// RFC 4253 s7.2. Intermediate blocks are key material, so they are built in
// SecureBytes and a cleansed stack buffer rather than in plain vectors.
SecureBytes derive_key(HashAlg alg, std::span<const std::uint8_t> k_mpint, std::span<const std::uint8_t> exchange_hash,
                       char letter, std::span<const std::uint8_t> session_id, std::size_t length) {
  const EVP_MD* md = md_of(alg);
  detail::MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) detail::openssl_fatal("EVP_MD_CTX_new");
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> block{};
  unsigned int block_len = 0;
  const auto letter_byte = static_cast<std::uint8_t>(letter);

  SecureBytes out;
  // K1 = HASH(K || H || letter || session_id)
  if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), k_mpint.data(), k_mpint.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), exchange_hash.data(), exchange_hash.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), &letter_byte, 1) != 1 ||
      EVP_DigestUpdate(ctx.get(), session_id.data(), session_id.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), block.data(), &block_len) != 1) {
    detail::openssl_fatal("derive_key");
  }
  // K1 is always computed, even when length is 0; the final resize then discards it.
  out.append(std::span<const std::uint8_t>(block.data(), block_len));
  // Kn+1 = HASH(K || H || K1 || ... || Kn) while more bytes are needed.
  while (out.size() < length) {
    if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), k_mpint.data(), k_mpint.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), exchange_hash.data(), exchange_hash.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), out.data(), out.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), block.data(), &block_len) != 1) {
      detail::openssl_fatal("derive_key");
    }
    out.append(std::span<const std::uint8_t>(block.data(), block_len));
  }
  // The stack block held the last key block, so it is wiped before returning; out is a
  // SecureBytes.
  OPENSSL_cleanse(block.data(), block.size());
  out.resize(length);
  return out;
}

}  // namespace lark::crypto
