// Cipher and MAC tables in preference order, the "none" protection used
// before the first NEWKEYS (RFC 4253 s6), and the factories that pick a
// family by name.
#include <cstdio>
#include <cstdlib>

#include "platform/crypto/protection_impl.h"
#include "platform/wire/writer.h"

namespace lark::crypto {

namespace {

// The factories below pick a family by comparing a cipher's name with these two; any other name is
// taken as a CTR cipher.
constexpr std::string_view kGcm = "aes128-gcm@openssh.com";
constexpr std::string_view kChacha = "chacha20-poly1305@openssh.com";

// Leaves the packet as plaintext and writes no tag; because length_aligned is true, the whole
// packet, length field included, must come to a multiple of 8 bytes.
class NullSealer final : public Sealer {
 public:
  std::size_t block_size() const override { return 8; }
  bool length_aligned() const override { return true; }
  std::size_t tag_size() const override { return 0; }
  void seal(std::uint32_t, std::span<std::uint8_t>, std::span<std::uint8_t>) override {}
};

class NullOpener final : public Opener {
 public:
  std::size_t block_size() const override { return 8; }
  std::size_t tag_size() const override { return 0; }
  // Eight bytes, one block, must be at hand before the length is known; read_length only decodes
  // the first four and leaves the header unchanged.
  std::size_t header_size() const override { return 8; }
  std::uint32_t read_length(std::uint32_t, std::span<std::uint8_t> header) override {
    return wire::get_u32(header.data());
  }
  // With tag_size 0, the only acceptable tag is an empty one.
  bool open(std::uint32_t, std::span<std::uint8_t>, std::span<const std::uint8_t> tag) override { return tag.empty(); }
};

[[noreturn]] void bad_choice(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

}  // namespace

// Order is preference order; the iv column is how much IV is derived, so chacha20-poly1305 gets
// none and the GCM cipher gets 12 bytes.
const std::vector<CipherInfo>& cipher_table() {
  // clang-format off
  static const std::vector<CipherInfo> table = {
      //             key  iv  block  aead
      {kGcm,          16, 12, 16,    true},
      {kChacha,       64,  0,  8,    true},
      {"aes128-ctr",  16, 16, 16,    false},
      {"aes192-ctr",  24, 16, 16,    false},
      {"aes256-ctr",  32, 16, 16,    false},
  };
  // clang-format on
  return table;
}

// hmac-sha1-96 keeps a 20-byte key but writes a 12-byte tag; only the first entry is etm.
const std::vector<MacInfo>& mac_table() {
  static const std::vector<MacInfo> table = {
      {"hmac-sha2-256-etm@openssh.com", 32, 32, true},
      {"hmac-sha2-256", 32, 32, false},
      {"hmac-sha1", 20, 20, false},
      {"hmac-sha1-96", 20, 12, false},
  };
  return table;
}

// Exact, case-sensitive match; the pointer refers to the static table and stays valid for the
// program's life, and an unknown name gives nullptr.
const CipherInfo* find_cipher(std::string_view name) {
  for (const auto& c : cipher_table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const MacInfo* find_mac(std::string_view name) {
  for (const auto& m : mac_table()) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

std::unique_ptr<Sealer> make_null_sealer() { return std::make_unique<NullSealer>(); }
std::unique_ptr<Opener> make_null_opener() { return std::make_unique<NullOpener>(); }

std::unique_ptr<Sealer> make_sealer(const CipherInfo& cipher, const MacInfo* mac, DirectionKeys keys) {
  if (cipher.name == kGcm) return detail::make_gcm_sealer(cipher, std::move(keys));
  if (cipher.name == kChacha) return detail::make_chacha_sealer(std::move(keys));
  if (mac == nullptr) bad_choice("a non-AEAD cipher needs a MAC");
  return detail::make_ctr_sealer(cipher, *mac, std::move(keys));
}

std::unique_ptr<Opener> make_opener(const CipherInfo& cipher, const MacInfo* mac, DirectionKeys keys) {
  if (cipher.name == kGcm) return detail::make_gcm_opener(cipher, std::move(keys));
  if (cipher.name == kChacha) return detail::make_chacha_opener(std::move(keys));
  if (mac == nullptr) bad_choice("a non-AEAD cipher needs a MAC");
  return detail::make_ctr_opener(cipher, *mac, std::move(keys));
}

}  // namespace lark::crypto
