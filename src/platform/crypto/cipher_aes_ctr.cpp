// AES-CTR (RFC 4344 s4) with an HMAC, in either order: MAC-then-encrypt as
// in RFC 4253 s6.4, or encrypt-then-MAC (the "-etm" MACs), where the length
// field travels in clear and the MAC covers the ciphertext.
//
// The counter stream of each direction runs on for the life of the keys: one
// EVP context per direction, never re-initialised between packets.
#include "platform/crypto/protection_impl.h"
#include "platform/wire/writer.h"

namespace lark::crypto::detail {

namespace {

const EVP_CIPHER* ctr_cipher(std::size_t key_len) {
  switch (key_len) {
    case 16:
      return EVP_aes_128_ctr();
    case 24:
      return EVP_aes_192_ctr();
    case 32:
      return EVP_aes_256_ctr();
    default:
      return nullptr;
  }
}

CipherCtxPtr make_ctr_ctx(const CipherInfo& cipher, const DirectionKeys& keys, bool encrypt) {
  const EVP_CIPHER* evp = ctr_cipher(cipher.key_len);
  if (evp == nullptr) openssl_fatal("AES-CTR key size");
  require_size(keys.key.span(), cipher.key_len, "AES-CTR key");
  require_size(keys.iv.span(), cipher.iv_len, "AES-CTR IV");
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), evp, nullptr, keys.key.data(), keys.iv.data(), encrypt ? 1 : 0) != 1) {
    openssl_fatal("EVP_CipherInit_ex(AES-CTR)");
  }
  return ctx;
}

constexpr std::size_t kAesBlock = 16;

class CtrSealer final : public Sealer {
 public:
  CtrSealer(const CipherInfo& cipher, const MacInfo& mac, DirectionKeys keys)
      : ctx_(make_ctr_ctx(cipher, keys, true)), mac_(mac, std::move(keys.mac_key)) {}

  std::size_t block_size() const override { return kAesBlock; }
  bool length_aligned() const override { return !mac_.etm(); }
  std::size_t tag_size() const override { return mac_.tag_len(); }

  void seal(std::uint32_t seq, std::span<std::uint8_t> packet, std::span<std::uint8_t> tag) override {
    if (mac_.etm()) {
      cipher_in_place(ctx_.get(), packet.subspan(4));
      mac_.compute(seq, packet, tag);
    } else {
      mac_.compute(seq, packet, tag);
      cipher_in_place(ctx_.get(), packet);
    }
  }

 private:
  CipherCtxPtr ctx_;
  HmacState mac_;
};

class CtrOpener final : public Opener {
 public:
  CtrOpener(const CipherInfo& cipher, const MacInfo& mac, DirectionKeys keys)
      : ctx_(make_ctr_ctx(cipher, keys, false)), mac_(mac, std::move(keys.mac_key)) {}

  std::size_t block_size() const override { return kAesBlock; }
  std::size_t tag_size() const override { return mac_.tag_len(); }
  std::size_t header_size() const override { return mac_.etm() ? 4 : kAesBlock; }

  std::uint32_t read_length(std::uint32_t /*seq*/, std::span<std::uint8_t> header) override {
    // Without etm the first block is decrypted here, which advances the
    // counter stream; open() then continues after it.
    if (!mac_.etm()) cipher_in_place(ctx_.get(), header.first(kAesBlock));
    return wire::get_u32(header.data());
  }

  bool open(std::uint32_t seq, std::span<std::uint8_t> packet, std::span<const std::uint8_t> tag) override {
    if (tag.size() != mac_.tag_len() || packet.size() < header_size()) return false;
    if (mac_.etm()) {
      if ((packet.size() - 4) % kAesBlock != 0) return false;
      if (!mac_.verify(seq, packet, tag)) return false;
      cipher_in_place(ctx_.get(), packet.subspan(4));
      return true;
    }
    if (packet.size() % kAesBlock != 0) return false;
    cipher_in_place(ctx_.get(), packet.subspan(kAesBlock));
    return mac_.verify(seq, packet, tag);
  }

 private:
  CipherCtxPtr ctx_;
  HmacState mac_;
};

}  // namespace

std::unique_ptr<Sealer> make_ctr_sealer(const CipherInfo& cipher, const MacInfo& mac, DirectionKeys keys) {
  return std::make_unique<CtrSealer>(cipher, mac, std::move(keys));
}

std::unique_ptr<Opener> make_ctr_opener(const CipherInfo& cipher, const MacInfo& mac, DirectionKeys keys) {
  return std::make_unique<CtrOpener>(cipher, mac, std::move(keys));
}

}  // namespace lark::crypto::detail
