#pragma once
// Ciphers and MACs of the binary packet protocol (RFC 4253 s6), as data
// tables in preference order plus one sealer/opener pair per direction.
//
// Buffer layout that both sides work on, for one packet:
//   [uint32 packet_length][byte padding_length][payload][padding]   (4 + packet_length bytes)
// followed by tag_size() bytes of MAC or AEAD tag on the wire.
//
// A Sealer/Opener is used by one thread at a time (the sending side and the
// receiving side each own theirs, so the two directions can run on two
// threads). Keys live in SecureBytes and OpenSSL contexts that are freed and
// wiped when the object is destroyed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/secure_bytes.h"

namespace lark::crypto {

struct CipherInfo {
  std::string_view name;   // e.g. "aes128-ctr"
  std::size_t key_len;     // bytes of key derived for this cipher
  std::size_t iv_len;      // bytes of IV derived (0 for chacha20-poly1305)
  std::size_t block_size;  // padding alignment
  bool aead;               // true: the negotiated MAC is not used
};

struct MacInfo {
  std::string_view name;  // e.g. "hmac-sha2-256-etm@openssh.com"
  std::size_t key_len;
  std::size_t tag_len;
  bool etm;  // encrypt-then-MAC: length in clear, MAC over ciphertext
};

// Offered lists, in preference order.
const std::vector<CipherInfo>& cipher_table();
const std::vector<MacInfo>& mac_table();
const CipherInfo* find_cipher(std::string_view name);
const MacInfo* find_mac(std::string_view name);

// Keys for one direction, as derived by derive_key (letters A/C/E for
// client-to-server, B/D/F for server-to-client).
struct DirectionKeys {
  SecureBytes iv;
  SecureBytes key;
  SecureBytes mac_key;  // empty for AEAD ciphers
};

class Sealer {
 public:
  virtual ~Sealer() = default;
  // Padding alignment: the packet (with or without the 4-byte length field,
  // see length_aligned()) is a multiple of this.
  virtual std::size_t block_size() const = 0;
  // True when the 4-byte length field counts towards the alignment (plain
  // ciphers with a non-etm MAC, and "none"); false for AEAD and etm.
  virtual bool length_aligned() const = 0;
  virtual std::size_t tag_size() const = 0;
  // `packet` is the plaintext packet (layout above); `tag` has tag_size()
  // bytes and may directly follow `packet` in memory. Encrypts in place and
  // writes the tag. `seq` is this direction's sequence number.
  virtual void seal(std::uint32_t seq, std::span<std::uint8_t> packet, std::span<std::uint8_t> tag) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::size_t block_size() const = 0;
  virtual std::size_t tag_size() const = 0;
  // Bytes that must be at hand before the length can be known: 4 for AEAD
  // and etm, block_size() for other ciphers.
  virtual std::size_t header_size() const = 0;
  // Learns packet_length from the first header_size() bytes. It may
  // transform those bytes in place; open() is then given the same buffer.
  virtual std::uint32_t read_length(std::uint32_t seq, std::span<std::uint8_t> header) = 0;
  // `packet` is the whole packet as received (4 + packet_length bytes, its
  // header already passed through read_length), `tag` the tag_size() bytes
  // after it. Checks the tag in constant time (before decrypting, for AEAD
  // and etm) and decrypts in place. False: authentication failed, and the
  // connection must end.
  virtual bool open(std::uint32_t seq, std::span<std::uint8_t> packet, std::span<const std::uint8_t> tag) = 0;
};

// The "none" protection used before the first NEWKEYS: block size 8, no tag.
std::unique_ptr<Sealer> make_null_sealer();
std::unique_ptr<Opener> make_null_opener();

// `mac` is ignored (may be null) when cipher.aead. The keys are moved in.
std::unique_ptr<Sealer> make_sealer(const CipherInfo& cipher, const MacInfo* mac, DirectionKeys keys);
std::unique_ptr<Opener> make_opener(const CipherInfo& cipher, const MacInfo* mac, DirectionKeys keys);

}  // namespace lark::crypto
