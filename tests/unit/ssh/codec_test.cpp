// Packet framing (RFC 4253 s6) with the "none" protection, where every
// field is visible, and round trips with every cipher and MAC.
#include <gtest/gtest.h>

#include "platform/crypto/packet_protection.h"
#include "platform/ssh/identification.h"
#include "platform/ssh/packet_codec.h"
#include "platform/wire/writer.h"

namespace lark::ssh {
namespace {

// Builds a plain frame: length, padding length, then 2 (IGNORE) as the first payload byte, the
// rest zero. `total` may be shorter than the length, so a test can hand the decoder a header
// alone.
std::vector<std::uint8_t> frame(std::uint32_t packet_length, std::uint8_t padding, std::size_t total) {
  std::vector<std::uint8_t> out(total, 0);
  wire::put_u32(out.data(), packet_length);
  if (total > 4) out[4] = padding;
  if (total > 5) out[5] = 2;  // IGNORE
  return out;
}

// Every frame is cut to at most 64 bytes after the length, so each error must come from the header
// alone. With the 8-byte block, length 12 fills 16 bytes exactly, and length 13 makes 17. Padding
// 11 in length 12 leaves no payload, since 12 - 1 - 11 = 0.
TEST(PacketDecoder, RejectsBadFraming) {
  struct Case {
    const char* name;
    std::uint32_t length;
    std::uint8_t padding;
    const char* error;
  } cases[] = {
      {"over the limit", 262145, 4, "ssh: packet too large (262145 bytes)"},
      {"far over the limit", 0xFFFFFFF0u, 4, "ssh: packet too large (4294967280 bytes)"},
      {"padding below 4", 12, 3, "ssh: invalid padding length 3"},
      {"padding fills the packet", 12, 11, "ssh: invalid padding length 11"},
      {"padding beyond the packet", 12, 200, "ssh: invalid padding length 200"},
      {"not block aligned", 13, 4, "ssh: invalid packet length 13"},
      {"too short", 4, 4, "ssh: invalid packet length 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketDecoder d;
    // Sends the length field and at most 64 bytes of the stated packet.
    d.feed(frame(c.length, c.padding, 4 + std::min<std::size_t>(c.length, 64)));
    auto r = d.next();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(PacketDecoder, AcceptsLargePacketAndWaitsForBytes) {
  // The largest 8-aligned length under the limit; fed in two halves,
  // nothing comes out early.
  PacketDecoder d;
  // 4 + 262140 = 262144, a multiple of 8.
  auto packet = frame(262140, 4, 4 + 262140);
  d.feed(std::span(packet).first(100000));
  auto first = d.next();
  ASSERT_TRUE(first.ok());
  // Half a packet is not an error: next() succeeds with no packet.
  EXPECT_FALSE(first.value().has_value());
  d.feed(std::span(packet).subspan(100000));
  auto second = d.next();
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(second.value().has_value());
  // The payload is the length minus the padding length byte and the 4 padding bytes: 262140 - 1 -
  // 4 = 262135.
  EXPECT_EQ(second.value()->size(), 262140u - 1 - 4);
  EXPECT_EQ(d.sequence(), 1u);
}

// Deterministic keys: the IV counts up from 1, the cipher key from 50 and the MAC key from 99,
// wrapping at 256. Sealer and opener are built from the same keys, so they agree. AEAD ciphers get
// an empty MAC key.
crypto::DirectionKeys fixed_keys(const crypto::CipherInfo& cipher, const crypto::MacInfo* mac) {
  auto fill = [](std::size_t n, std::uint8_t seed) {
    crypto::SecureBytes b(n);
    for (std::size_t i = 0; i < n; ++i) b.data()[i] = static_cast<std::uint8_t>(seed + i);
    return b;
  };
  return {fill(cipher.iv_len, 1), fill(cipher.key_len, 50), mac ? fill(mac->key_len, 99) : crypto::SecureBytes()};
}

TEST(PacketCodec, RoundTripsEveryCipherAndMacByteByByte) {
  for (const auto& cipher : crypto::cipher_table()) {
    for (const auto& mac_info : crypto::mac_table()) {
      // AEAD ciphers carry their own tag, so no MAC is passed and the inner loop breaks after one
      // pass.
      const crypto::MacInfo* mac = cipher.aead ? nullptr : &mac_info;
      SCOPED_TRACE(std::string(cipher.name) + " " + std::string(mac ? mac->name : "-"));
      PacketEncoder enc;
      PacketDecoder dec;
      enc.set_sealer(crypto::make_sealer(cipher, mac, fixed_keys(cipher, mac)));
      dec.set_opener(crypto::make_opener(cipher, mac, fixed_keys(cipher, mac)));
      std::vector<std::uint8_t> wire;
      std::vector<std::vector<std::uint8_t>> sent;
      // Sizes just under, at and over a 16-byte block, plus larger ones, to vary the padding.
      for (std::size_t size : {1u, 15u, 16u, 17u, 255u, 4096u, 32777u}) {
        std::vector<std::uint8_t> payload(size);
        for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(size + i);
        const std::size_t before = wire.size();
        enc.append(wire, payload);
        const std::size_t block = cipher.block_size;
        const std::size_t tag = cipher.aead ? 16 : mac->tag_len;
        const bool length_in = !cipher.aead && !mac->etm;
        // With EtM MACs and AEAD ciphers the 4-byte length field sits outside the block-aligned
        // part, so it is subtracted along with the tag; otherwise it is encrypted as part of the
        // first block.
        EXPECT_EQ((wire.size() - before - tag - (length_in ? 0 : 4)) % block, 0u);
        sent.push_back(std::move(payload));
      }
      // Feed one byte at a time: the decoder must never need more than it has.
      std::vector<std::vector<std::uint8_t>> got;
      // Calling next() after every byte checks that a partial packet gives success with no packet,
      // never an error.
      for (std::uint8_t byte : wire) {
        dec.feed({&byte, 1});
        auto r = dec.next();
        ASSERT_TRUE(r.ok()) << r.error().message;
        if (r.value()) got.emplace_back(r.value()->begin(), r.value()->end());
      }
      EXPECT_EQ(got, sent);
      if (cipher.aead) break;
    }
  }
}

// Lines before the first line starting with uppercase "SSH-" are skipped, and only one CR before
// the LF is removed. The cases pin the limit: a version line ending at byte 255 is accepted, one
// ending at byte 256 overflows, and 255 bytes with no version line also overflow.
TEST(Identification, LinesAndLimit) {
  struct Case {
    std::string input;
    const char* want;  // nullptr: overflow
  } cases[] = {
      {"SSH-2.0-a\r\n", "SSH-2.0-a"},
      {"SSH-2.0-a\n", "SSH-2.0-a"},
      {"SSH-2.0-a\r\r\n", "SSH-2.0-a\r"},  // only one CR is removed
      {"banner\r\nssh-2.0-lower\nSSH-1.99-b\r\n", "SSH-1.99-b"},
      {std::string(254, 'x') + "\n", nullptr},
      {std::string(241, 'x') + "\nSSH-2.0-abcd\r\n", nullptr},  // 256 bytes
      {std::string(240, 'x') + "\nSSH-2.0-abcd\r\n", "SSH-2.0-abcd"},  // 255 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    IdentificationReader reader;
    std::optional<std::string> got;
    std::string error;
    // Feeds one byte at a time and stops at the first error or the first complete version line.
    for (char ch : c.input) {
      auto r = reader.feed(static_cast<std::uint8_t>(ch));
      if (!r.ok()) {
        error = r.error().message;
        break;
      }
      if (r.value()) {
        got = r.value();
        break;
      }
    }
    if (c.want == nullptr) {
      EXPECT_EQ(error, "ssh: overflow reading version string");
    } else {
      EXPECT_EQ(got, std::optional<std::string>(c.want));
    }
  }
}

}  // namespace
}  // namespace lark::ssh
