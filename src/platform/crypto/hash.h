#pragma once
// Message digests used by key exchange and key derivation.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/crypto/secure_bytes.h"

namespace lark::crypto {

enum class HashAlg { Sha1, Sha256, Sha384, Sha512 };

std::size_t digest_size(HashAlg alg);

// Incremental digest over an EVP_MD_CTX (RAII). Move-only.
class Hasher {
 public:
  explicit Hasher(HashAlg alg);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(std::span<const std::uint8_t> data);
  std::vector<std::uint8_t> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::vector<std::uint8_t> digest(HashAlg alg, std::span<const std::uint8_t> data);

// RFC 4253 s7.2 key derivation:
//   K1 = HASH(K || H || letter || session_id), Kn+1 = HASH(K || H || K1..Kn),
// concatenated and cut to `length` bytes. `k_mpint` is K already encoded as
// an SSH mpint (with its 4-byte length field).
SecureBytes derive_key(HashAlg alg, std::span<const std::uint8_t> k_mpint,
                       std::span<const std::uint8_t> exchange_hash, char letter,
                       std::span<const std::uint8_t> session_id, std::size_t length);

}  // namespace lark::crypto
