#pragma once
// Private to the crypto library: the building blocks behind make_sealer /
// make_opener. One source file per cipher family implements its pair; the
// HMAC family is shared by the non-AEAD ciphers.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>

#include "platform/crypto/openssl_ptr.h"
#include "platform/crypto/packet_protection.h"

namespace lark::crypto::detail {

// HMAC over (uint32 seq || data) as RFC 4253 s6.4 defines the MAC input, with
// the key set once and the context re-initialised per packet (no allocation
// on the data path).
class HmacState {
 public:
  HmacState(const MacInfo& info, SecureBytes key);
  HmacState(const HmacState&) = delete;
  HmacState& operator=(const HmacState&) = delete;

  std::size_t tag_len() const { return tag_len_; }
  bool etm() const { return etm_; }
  // Writes tag_len() bytes to `out`.
  void compute(std::uint32_t seq, std::span<const std::uint8_t> data, std::span<std::uint8_t> out);
  // Constant-time comparison against `tag`.
  bool verify(std::uint32_t seq, std::span<const std::uint8_t> data, std::span<const std::uint8_t> tag);

 private:
  MacCtxPtr ctx_;
  std::size_t tag_len_;
  bool etm_;
};

// Runs EVP_CipherUpdate over `data` in place; aborts if OpenSSL refuses.
void cipher_in_place(EVP_CIPHER_CTX* ctx, std::span<std::uint8_t> data);

// Aborts when a derived key or IV does not have the size the table promises
// (a caller bug: it would otherwise silently weaken the protection).
void require_size(std::span<const std::uint8_t> bytes, std::size_t want, const char* what);

std::unique_ptr<Sealer> make_ctr_sealer(const CipherInfo& cipher, const MacInfo& mac, DirectionKeys keys);
std::unique_ptr<Opener> make_ctr_opener(const CipherInfo& cipher, const MacInfo& mac, DirectionKeys keys);
std::unique_ptr<Sealer> make_gcm_sealer(const CipherInfo& cipher, DirectionKeys keys);
std::unique_ptr<Opener> make_gcm_opener(const CipherInfo& cipher, DirectionKeys keys);
std::unique_ptr<Sealer> make_chacha_sealer(DirectionKeys keys);
std::unique_ptr<Opener> make_chacha_opener(DirectionKeys keys);

}  // namespace lark::crypto::detail
