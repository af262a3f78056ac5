// chacha20-poly1305@openssh.com (OpenSSH's PROTOCOL.chacha20poly1305).
//
// 64 bytes of key per direction: K_2 (the first 32) encrypts the packet,
// K_1 (the last 32) only the 4-byte length. The nonce is the packet sequence
// number as a 64-bit big-endian value. The Poly1305 key is the first 32
// bytes of K_2's keystream at block 0; the packet body uses K_2 from block 1.
// The tag is Poly1305 over the encrypted length followed by the encrypted
// packet.
//
// OpenSSL's "ChaCha20" takes a 16-byte IV: a 32-bit little-endian block
// counter followed by a 96-bit nonce. Read together that is the 64-bit
// little-endian counter and 64-bit nonce of the original ChaCha20 layout
// that the protocol uses, which is how the IV is built below.
#include <openssl/crypto.h>

#include <algorithm>
#include <array>

#include "platform/crypto/protection_impl.h"
#include "platform/wire/writer.h"

namespace lark::crypto::detail {

namespace {

constexpr std::size_t kChachaKey = 32;
constexpr std::size_t kPolyKey = 32;
constexpr std::size_t kPolyTag = 16;
constexpr std::size_t kChachaAlign = 8;

class ChachaPoly {
 public:
  explicit ChachaPoly(const DirectionKeys& keys) {
    require_size(keys.key.span(), 2 * kChachaKey, "chacha20-poly1305 key");
    main_ = make_ctx(keys.key.data());
    header_ = make_ctx(keys.key.data() + kChachaKey);
    MacPtr mac(EVP_MAC_fetch(nullptr, "POLY1305", nullptr));
    if (!mac) openssl_fatal("EVP_MAC_fetch(POLY1305)");
    poly_.reset(EVP_MAC_CTX_new(mac.get()));
    if (!poly_) openssl_fatal("EVP_MAC_CTX_new(POLY1305)");
  }

  // Applies the length keystream (K_1, block 0) to 4 bytes.
  void crypt_length(std::uint32_t seq, std::span<std::uint8_t> length_field) {
    set_iv(header_.get(), 0, seq);
    cipher_in_place(header_.get(), length_field);
  }

  // Applies the packet keystream (K_2 from block 1) to the body.
  void crypt_body(std::uint32_t seq, std::span<std::uint8_t> body) {
    set_iv(main_.get(), 1, seq);
    cipher_in_place(main_.get(), body);
  }

  // Poly1305 tag over the encrypted packet (length field included).
  void tag(std::uint32_t seq, std::span<const std::uint8_t> packet, std::span<std::uint8_t> out) {
    std::array<std::uint8_t, kPolyKey> poly_key{};
    set_iv(main_.get(), 0, seq);
    cipher_in_place(main_.get(), poly_key);  // keystream XOR zeros
    std::size_t out_len = 0;
    if (EVP_MAC_init(poly_.get(), poly_key.data(), poly_key.size(), nullptr) != 1 ||
        EVP_MAC_update(poly_.get(), packet.data(), packet.size()) != 1 ||
        EVP_MAC_final(poly_.get(), out.data(), &out_len, out.size()) != 1 || out_len != kPolyTag) {
      openssl_fatal("Poly1305");
    }
    OPENSSL_cleanse(poly_key.data(), poly_key.size());
  }

 private:
  static CipherCtxPtr make_ctx(const std::uint8_t* key) {
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    // The direction does not matter for a stream cipher; encrypt mode keeps
    // EVP from treating the in-place update as decryption with padding.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_chacha20(), nullptr, key, nullptr, 1) != 1) {
      openssl_fatal("EVP_CipherInit_ex(ChaCha20)");
    }
    return ctx;
  }

  static void set_iv(EVP_CIPHER_CTX* ctx, std::uint64_t counter, std::uint32_t seq) {
    std::array<std::uint8_t, 16> iv{};
    for (std::size_t i = 0; i < 8; ++i) iv[i] = static_cast<std::uint8_t>(counter >> (8 * i));  // LE counter
    wire::put_u32(iv.data() + 12, seq);  // BE 64-bit nonce; its high half is 0
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv.data(), 1) != 1) {
      openssl_fatal("EVP_CipherInit_ex(ChaCha20 IV)");
    }
  }

  CipherCtxPtr main_;
  CipherCtxPtr header_;
  MacCtxPtr poly_;
};

class ChachaSealer final : public Sealer {
 public:
  explicit ChachaSealer(DirectionKeys keys) : cp_(keys) {}

  std::size_t block_size() const override { return kChachaAlign; }
  bool length_aligned() const override { return false; }
  std::size_t tag_size() const override { return kPolyTag; }

  void seal(std::uint32_t seq, std::span<std::uint8_t> packet, std::span<std::uint8_t> tag) override {
    cp_.crypt_length(seq, packet.first(4));
    cp_.crypt_body(seq, packet.subspan(4));
    cp_.tag(seq, packet, tag);
  }

 private:
  ChachaPoly cp_;
};

class ChachaOpener final : public Opener {
 public:
  explicit ChachaOpener(DirectionKeys keys) : cp_(keys) {}

  std::size_t block_size() const override { return kChachaAlign; }
  std::size_t tag_size() const override { return kPolyTag; }
  std::size_t header_size() const override { return 4; }

  // Decrypts a copy: the tag covers the encrypted length, so the buffer
  // keeps it until open() has checked the tag.
  std::uint32_t read_length(std::uint32_t seq, std::span<std::uint8_t> header) override {
    std::array<std::uint8_t, 4> length{};
    std::copy_n(header.begin(), 4, length.begin());
    cp_.crypt_length(seq, length);
    return wire::get_u32(length.data());
  }

  bool open(std::uint32_t seq, std::span<std::uint8_t> packet, std::span<const std::uint8_t> tag) override {
    if (tag.size() != kPolyTag || packet.size() < 4 || (packet.size() - 4) % kChachaAlign != 0) return false;
    std::array<std::uint8_t, kPolyTag> expected{};
    cp_.tag(seq, packet, expected);
    if (!ct_equal(expected, tag)) return false;
    cp_.crypt_length(seq, packet.first(4));
    cp_.crypt_body(seq, packet.subspan(4));
    return true;
  }

 private:
  ChachaPoly cp_;
};

}  // namespace

std::unique_ptr<Sealer> make_chacha_sealer(DirectionKeys keys) {
  return std::make_unique<ChachaSealer>(std::move(keys));
}

std::unique_ptr<Opener> make_chacha_opener(DirectionKeys keys) {
  return std::make_unique<ChachaOpener>(std::move(keys));
}

}  // namespace lark::crypto::detail
