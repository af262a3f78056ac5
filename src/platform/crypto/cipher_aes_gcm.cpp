// aes128-gcm@openssh.com: AES-GCM as RFC 5647 describes it, with OpenSSH's
// choice that the negotiated MAC is not used. The 4-byte packet length is
// additional authenticated data and travels in clear; the 12-byte nonce is a
// 4-byte fixed field followed by an 8-byte big-endian invocation counter that
// is incremented after every packet (RFC 5647 s7.1).
#include <openssl/crypto.h>

#include <algorithm>
#include <array>

#include "platform/crypto/protection_impl.h"
#include "platform/wire/writer.h"

namespace lark::crypto::detail {

namespace {

constexpr std::size_t kGcmBlock = 16;
constexpr std::size_t kGcmTag = 16;
constexpr std::size_t kGcmNonce = 12;

class GcmState {
 public:
  GcmState(const CipherInfo& cipher, const DirectionKeys& keys, bool encrypt) : encrypt_(encrypt) {
    require_size(keys.key.span(), cipher.key_len, "AES-GCM key");
    require_size(keys.iv.span(), kGcmNonce, "AES-GCM IV");
    std::copy_n(keys.iv.data(), kGcmNonce, nonce_.begin());
    ctx_.reset(EVP_CIPHER_CTX_new());
    if (!ctx_ || EVP_CipherInit_ex(ctx_.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonce), nullptr) != 1 ||
        EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, keys.key.data(), nullptr, encrypt) != 1) {
      openssl_fatal("EVP_CipherInit_ex(AES-GCM)");
    }
  }
  ~GcmState() { OPENSSL_cleanse(nonce_.data(), nonce_.size()); }
  GcmState(const GcmState&) = delete;
  GcmState& operator=(const GcmState&) = delete;

  // Starts one packet with the current nonce and feeds the length as AAD.
  void begin(std::span<const std::uint8_t> length_field) {
    int out_len = 0;
    if (EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce_.data(), encrypt_) != 1 ||
        EVP_CipherUpdate(ctx_.get(), nullptr, &out_len, length_field.data(), static_cast<int>(length_field.size())) !=
            1) {
      openssl_fatal("AES-GCM packet start");
    }
  }

  EVP_CIPHER_CTX* ctx() { return ctx_.get(); }

  // Increments the 64-bit invocation counter (the last 8 nonce bytes).
  void next_nonce() {
    for (std::size_t i = kGcmNonce; i-- > 4;) {
      if (++nonce_[i] != 0) break;
    }
  }

 private:
  CipherCtxPtr ctx_;
  std::array<std::uint8_t, kGcmNonce> nonce_{};
  int encrypt_;
};

class GcmSealer final : public Sealer {
 public:
  GcmSealer(const CipherInfo& cipher, DirectionKeys keys) : gcm_(cipher, keys, true) {}

  std::size_t block_size() const override { return kGcmBlock; }
  bool length_aligned() const override { return false; }
  std::size_t tag_size() const override { return kGcmTag; }

  void seal(std::uint32_t /*seq*/, std::span<std::uint8_t> packet, std::span<std::uint8_t> tag) override {
    gcm_.begin(packet.first(4));
    cipher_in_place(gcm_.ctx(), packet.subspan(4));
    std::array<std::uint8_t, kGcmBlock> sink{};
    int out_len = 0;
    if (EVP_CipherFinal_ex(gcm_.ctx(), sink.data(), &out_len) != 1 ||
        EVP_CIPHER_CTX_ctrl(gcm_.ctx(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTag), tag.data()) != 1) {
      openssl_fatal("AES-GCM seal");
    }
    gcm_.next_nonce();
  }

 private:
  GcmState gcm_;
};

class GcmOpener final : public Opener {
 public:
  GcmOpener(const CipherInfo& cipher, DirectionKeys keys) : gcm_(cipher, keys, false) {}

  std::size_t block_size() const override { return kGcmBlock; }
  std::size_t tag_size() const override { return kGcmTag; }
  std::size_t header_size() const override { return 4; }

  std::uint32_t read_length(std::uint32_t /*seq*/, std::span<std::uint8_t> header) override {
    return wire::get_u32(header.data());
  }

  bool open(std::uint32_t /*seq*/, std::span<std::uint8_t> packet, std::span<const std::uint8_t> tag) override {
    if (tag.size() != kGcmTag || packet.size() < 4 || (packet.size() - 4) % kGcmBlock != 0) return false;
    // Every packet consumes a nonce, whatever its fate: a failed packet ends
    // the connection anyway.
    gcm_.begin(packet.first(4));
    std::array<std::uint8_t, kGcmTag> expected{};
    std::copy(tag.begin(), tag.end(), expected.begin());
    if (EVP_CIPHER_CTX_ctrl(gcm_.ctx(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTag), expected.data()) != 1) {
      openssl_fatal("AES-GCM set tag");
    }
    cipher_in_place(gcm_.ctx(), packet.subspan(4));
    std::array<std::uint8_t, kGcmBlock> sink{};
    int out_len = 0;
    // OpenSSL compares the tag in constant time here.
    const bool ok = EVP_CipherFinal_ex(gcm_.ctx(), sink.data(), &out_len) == 1;
    gcm_.next_nonce();
    if (!ok) OPENSSL_cleanse(packet.data() + 4, packet.size() - 4);  // drop unauthenticated plaintext
    return ok;
  }

 private:
  GcmState gcm_;
};

}  // namespace

std::unique_ptr<Sealer> make_gcm_sealer(const CipherInfo& cipher, DirectionKeys keys) {
  return std::make_unique<GcmSealer>(cipher, std::move(keys));
}

std::unique_ptr<Opener> make_gcm_opener(const CipherInfo& cipher, DirectionKeys keys) {
  return std::make_unique<GcmOpener>(cipher, std::move(keys));
}

}  // namespace lark::crypto::detail
