/*
 * Tests the packet sealers and openers from make_sealer and make_opener for every cipher and MAC
 * pairing in the tables, plus the null pair. Packets are built by make_packet and sealed in place
 * by seal_copy. They are opened by receive, which calls read_length on the header and then open on
 * the packet and its tag, the order the transport uses. Round trips, single-byte tampering, wrong
 * sequence numbers and wrong keys come first. Then AES-CTR, the MACs and AES-GCM are checked
 * against one-shot OpenSSL calls, and chacha20-poly1305 against a published vector.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>

#include "platform/crypto/packet_protection.h"
#include "platform/wire/writer.h"
#include "unit/crypto/test_bytes.h"

namespace lark::crypto {
namespace {

using testing::concat;
using testing::hex;
using testing::to_hex;

// Deterministic filler: byte i is start + 7*i, wrapping at 256.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t start) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(start + 7 * i);
  return v;
}

// The same arguments always give the same keys, so sealers and openers built from separate calls
// match; a MAC key is set only for a non-AEAD cipher given a MAC.
DirectionKeys keys_for(const CipherInfo& c, const MacInfo* m) {
  DirectionKeys k;
  k.iv = SecureBytes(pattern(c.iv_len, 0x10));
  k.key = SecureBytes(pattern(c.key_len, 0x40));
  if (!c.aead && m != nullptr) k.mac_key = SecureBytes(pattern(m->key_len, 0x90));
  return k;
}

// A well-formed packet: uint32 length, padding length, payload, padding,
// aligned as the sealer asks (RFC 4253 s6).
std::vector<std::uint8_t> make_packet(const Sealer& s, std::size_t payload_len, std::uint8_t fill) {
  const std::size_t bs = s.block_size();
  // When the length field counts toward alignment, 4 + 1 + payload is padded to the block size,
  // otherwise only 1 + payload. With blocks of 8 and payload 11, counted is 16 and pad 8, giving a
  // 24-byte packet whose length field is 20.
  const std::size_t counted = s.length_aligned() ? 4 + 1 + payload_len : 1 + payload_len;
  std::size_t pad = bs - counted % bs;
  // Padding must be at least four bytes, so a shortfall adds a whole block: counted 7 in blocks of
  // 8 gives 1, raised to 9.
  if (pad < 4) pad += bs;
  std::vector<std::uint8_t> p(4 + 1 + payload_len + pad);
  wire::put_u32(p.data(), static_cast<std::uint32_t>(p.size() - 4));
  p[4] = static_cast<std::uint8_t>(pad);
  for (std::size_t i = 0; i < payload_len + pad; ++i) p[5 + i] = static_cast<std::uint8_t>(fill + i);
  return p;
}

struct Combo {
  const CipherInfo* cipher;
  const MacInfo* mac;  // null for AEAD
  std::string label() const { return std::string(cipher->name) + "+" + (mac ? std::string(mac->name) : "aead"); }
};

std::vector<Combo> all_combos() {
  // An AEAD cipher appears once with no MAC; every other cipher is paired with each MAC in the
  // table.
  std::vector<Combo> out;
  for (const auto& c : cipher_table()) {
    if (c.aead) {
      out.push_back({&c, nullptr});
      continue;
    }
    for (const auto& m : mac_table()) out.push_back({&c, &m});
  }
  return out;
}

// Opens one sealed packet the way the transport does: header first, then
// the rest. Returns false when read_length disagrees or open() refuses.
bool receive(Opener& o, std::uint32_t seq, std::vector<std::uint8_t>& wire_packet, std::size_t tag_len,
             std::uint32_t* length_out = nullptr) {
  // The tag follows the packet, so the packet is everything before the last tag_len bytes.
  const std::size_t packet_len = wire_packet.size() - tag_len;
  // read_length sees only the first header_size bytes, as it would before the rest has arrived.
  const std::uint32_t len = o.read_length(seq, std::span(wire_packet).first(o.header_size()));
  if (length_out != nullptr) *length_out = len;
  // open works in place, so on success wire_packet holds the plaintext that callers compare
  // afterwards.
  return o.open(seq, std::span(wire_packet).first(packet_len), std::span(wire_packet).subspan(packet_len));
}

std::vector<std::uint8_t> seal_copy(Sealer& s, std::uint32_t seq, const std::vector<std::uint8_t>& plain) {
  std::vector<std::uint8_t> w(plain.size() + s.tag_size());
  std::copy(plain.begin(), plain.end(), w.begin());
  // The packet bytes are encrypted in place and the tag goes into the space reserved after them.
  s.seal(seq, std::span(w).first(plain.size()), std::span(w).subspan(plain.size()));
  return w;
}

TEST(PacketProtection, TablesInPreferenceOrder) {
  std::vector<std::string> ciphers, macs;
  for (const auto& c : cipher_table()) ciphers.emplace_back(c.name);
  for (const auto& m : mac_table()) macs.emplace_back(m.name);
  EXPECT_EQ(ciphers, (std::vector<std::string>{"aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com", "aes128-ctr",
                                               "aes192-ctr", "aes256-ctr"}));
  EXPECT_EQ(macs,
            (std::vector<std::string>{"hmac-sha2-256-etm@openssh.com", "hmac-sha2-256", "hmac-sha1", "hmac-sha1-96"}));
  // find_cipher returns a pointer into the table itself.
  EXPECT_EQ(find_cipher("aes192-ctr"), &cipher_table()[3]);
  EXPECT_EQ(find_mac("hmac-sha1-96")->tag_len, 12u);
  EXPECT_EQ(find_cipher("aes128-cbc"), nullptr);
  EXPECT_EQ(find_mac("hmac-md5"), nullptr);
}

TEST(PacketProtection, RoundTripEveryCombination) {
  for (const auto& combo : all_combos()) {
    SCOPED_TRACE(combo.label());
    auto sealer = make_sealer(*combo.cipher, combo.mac, keys_for(*combo.cipher, combo.mac));
    auto opener = make_opener(*combo.cipher, combo.mac, keys_for(*combo.cipher, combo.mac));
    ASSERT_EQ(sealer->tag_size(), opener->tag_size());
    ASSERT_EQ(sealer->block_size(), opener->block_size());
    // Start just below the wrap of the 32-bit sequence number.
    std::uint32_t seq = 0xfffffffdu;
    // Seven packets from 0xfffffffd run the number through 0xffffffff and on to 0, 1, 2 and 3;
    // sizes sit around a 16-byte block and include one large packet.
    for (std::size_t payload : {1u, 15u, 16u, 17u, 100u, 1000u, 35000u}) {
      const auto plain = make_packet(*sealer, payload, static_cast<std::uint8_t>(payload));
      auto w = seal_copy(*sealer, seq, plain);
      // The body must not travel in clear.
      EXPECT_NE(std::vector<std::uint8_t>(w.begin() + 5, w.begin() + 5 + static_cast<long>(payload)),
                std::vector<std::uint8_t>(plain.begin() + 5, plain.begin() + 5 + static_cast<long>(payload)));
      std::uint32_t len = 0;
      ASSERT_TRUE(receive(*opener, seq, w, opener->tag_size(), &len)) << "payload " << payload;
      EXPECT_EQ(len, plain.size() - 4);
      // After open the buffer holds the original packet, length field included.
      EXPECT_EQ(std::vector<std::uint8_t>(w.begin(), w.begin() + static_cast<long>(plain.size())), plain);
      ++seq;
    }
  }
}

TEST(PacketProtection, AnyFlippedByteFailsOpen) {
  for (const auto& combo : all_combos()) {
    auto probe = make_sealer(*combo.cipher, combo.mac, keys_for(*combo.cipher, combo.mac));
    // The probe only supplies tag size and packet shape; every position gets a fresh sealer and
    // opener so each tamper starts from the same state.
    const std::size_t tag_len = probe->tag_size();
    const auto plain2 = make_packet(*probe, 40, 0x33);
    // Positions cover both ends of the length field, the padding length, the first and last packet
    // bytes, and the first and last tag bytes.
    const std::size_t positions[] = {0, 3, 4, 5, plain2.size() - 1, plain2.size(), plain2.size() + tag_len - 1};
    for (std::size_t pos : positions) {
      SCOPED_TRACE(combo.label() + " byte " + std::to_string(pos));
      auto sealer = make_sealer(*combo.cipher, combo.mac, keys_for(*combo.cipher, combo.mac));
      auto opener = make_opener(*combo.cipher, combo.mac, keys_for(*combo.cipher, combo.mac));
      // Two good packets first so that stream and counter state has moved on.
      for (std::uint32_t seq = 5; seq < 7; ++seq) {
        // Payloads of 25 and 26 bytes at sequence numbers 5 and 6.
        auto w = seal_copy(*sealer, seq, make_packet(*sealer, 20 + seq, 1));
        ASSERT_TRUE(receive(*opener, seq, w, tag_len));
      }
      auto w = seal_copy(*sealer, 7, plain2);
      w[pos] ^= 0x01;
      // The tampered packet goes in with its true sequence number 7, so only the flipped byte can
      // cause the refusal.
      EXPECT_FALSE(receive(*opener, 7, w, tag_len));
    }
  }
}

TEST(PacketProtection, WrongSequenceNumberFailsOpen) {
  for (const auto& combo : all_combos()) {
    if (std::string_view(combo.cipher->name) == "aes128-gcm@openssh.com") continue;  // its nonce is its own counter
    SCOPED_TRACE(combo.label());
    auto sealer = make_sealer(*combo.cipher, combo.mac, keys_for(*combo.cipher, combo.mac));
    auto opener = make_opener(*combo.cipher, combo.mac, keys_for(*combo.cipher, combo.mac));
    auto w = seal_copy(*sealer, 9, make_packet(*sealer, 30, 2));
    // Sealed under 9 and opened under 10, otherwise intact.
    EXPECT_FALSE(receive(*opener, 10, w, sealer->tag_size()));
  }
}

TEST(PacketProtection, WrongKeysFailOpen) {
  for (const auto& combo : all_combos()) {
    SCOPED_TRACE(combo.label());
    auto sealer = make_sealer(*combo.cipher, combo.mac, keys_for(*combo.cipher, combo.mac));
    auto keys = keys_for(*combo.cipher, combo.mac);
    // One key is altered per method, the main key for AEAD and the MAC key otherwise; the IV and
    // the cipher key stay equal for non-AEAD.
    auto& target = combo.cipher->aead ? keys.key : keys.mac_key;
    target.data()[0] ^= 0x80;  // for chacha: the main key, which the tag depends on
    auto opener = make_opener(*combo.cipher, combo.mac, std::move(keys));
    auto w = seal_copy(*sealer, 0, make_packet(*sealer, 30, 2));
    EXPECT_FALSE(receive(*opener, 0, w, sealer->tag_size()));
  }
}

// NIST SP 800-38A F.5.1 (CTR-AES128.Encrypt): the sealer's keystream is plain
// AES-CTR from the derived IV, running on across packets.
TEST(AesCtr, Sp800_38aVectorAcrossPackets) {
  const auto* cipher = find_cipher("aes128-ctr");
  const auto* mac = find_mac("hmac-sha2-256");
  DirectionKeys k;
  k.key = SecureBytes(hex("2b7e151628aed2a6abf7158809cf4f3c"));
  k.iv = SecureBytes(hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
  k.mac_key = SecureBytes(pattern(32, 1));
  // The MAC key is set because this cipher is paired with a MAC; the tags are not checked.
  auto sealer = make_sealer(*cipher, mac, std::move(k));
  const auto plain =
      hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
          "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  const std::string expect =
      "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
      "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee";
  // The sealer does not parse the packet, so the vector's blocks can be fed
  // as two 32-byte "packets": the counter must carry over between them.
  std::string got;
  for (int i = 0; i < 2; ++i) {
    std::vector<std::uint8_t> part(plain.begin() + 32 * i, plain.begin() + 32 * (i + 1));
    std::vector<std::uint8_t> tag(sealer->tag_size());
    // Each part is encrypted in place; the tag buffer is needed but its contents are ignored.
    sealer->seal(static_cast<std::uint32_t>(i), part, tag);
    got += to_hex(part);
  }
  EXPECT_EQ(got, expect);
}

std::vector<std::uint8_t> one_shot_hmac(const char* md, std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> data) {
  // Sized for the largest digest and cut to the length EVP_Q_mac reports; a null return means
  // failure.
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  std::size_t len = 0;
  EXPECT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, md, nullptr, key.data(), key.size(), data.data(), data.size(),
                      out.data(), out.size(), &len),
            nullptr);
  out.resize(len);
  return out;
}

std::vector<std::uint8_t> be32(std::uint32_t v) {
  std::vector<std::uint8_t> b(4);
  wire::put_u32(b.data(), v);
  return b;
}

// The MAC input and order (RFC 4253 s6.4; etm: over the length and the
// ciphertext) checked against one-shot HMAC and AES-CTR computed here.
TEST(AesCtr, MacLayoutMatchesIndependentComputation) {
  const auto* cipher = find_cipher("aes256-ctr");
  for (const auto& mac : mac_table()) {
    SCOPED_TRACE(std::string(mac.name));
    // The digest follows the MAC name: any sha1 MAC uses SHA-1, the rest SHA-256.
    const char* md = mac.name.find("sha1") != std::string_view::npos ? "SHA1" : "SHA256";
    auto sealer = make_sealer(*cipher, &mac, keys_for(*cipher, &mac));
    // A second, equal key set gives this test the MAC and cipher keys the sealer holds.
    auto keys = keys_for(*cipher, &mac);
    std::vector<std::uint8_t> all_plain, all_cipher;
    for (std::uint32_t seq = 3; seq < 6; ++seq) {
      const auto plain = make_packet(*sealer, 10 * seq, static_cast<std::uint8_t>(seq));
      auto w = seal_copy(*sealer, seq, plain);
      const std::span<const std::uint8_t> ct(w.data(), plain.size());
      const std::span<const std::uint8_t> tag(w.data() + plain.size(), mac.tag_len);
      // Encrypt-then-MAC leaves the length in clear and tags the sequence number plus the whole
      // sealed packet. The other form tags the sequence number plus the plaintext packet. Both cut
      // the tag to tag_len, which is 12 for hmac-sha1-96.
      if (mac.etm) {
        EXPECT_EQ(to_hex(ct.first(4)), to_hex(std::span(plain).first(4)));  // length in clear
        auto expect = one_shot_hmac(md, keys.mac_key.span(), concat({be32(seq), ct}));
        expect.resize(mac.tag_len);
        EXPECT_EQ(to_hex(tag), to_hex(expect));
        // Only encrypted bytes join the stream comparison, which is why the clear length is
        // skipped here.
        all_plain.insert(all_plain.end(), plain.begin() + 4, plain.end());
        all_cipher.insert(all_cipher.end(), ct.begin() + 4, ct.end());
      } else {
        auto expect = one_shot_hmac(md, keys.mac_key.span(), concat({be32(seq), plain}));
        expect.resize(mac.tag_len);
        EXPECT_EQ(to_hex(tag), to_hex(expect));
        all_plain.insert(all_plain.end(), plain.begin(), plain.end());
        all_cipher.insert(all_cipher.end(), ct.begin(), ct.end());
      }
    }
    // One continuous AES-256-CTR stream over everything that was encrypted.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<std::uint8_t> stream(all_plain.size());
    int n = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, keys.key.data(), keys.iv.data()), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, stream.data(), &n, all_plain.data(), static_cast<int>(all_plain.size())), 1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(to_hex(stream), to_hex(all_cipher));
  }
}

// AES-GCM as one-shot EVP calls with the nonce computed here: fixed field,
// then an 8-byte counter that starts at the derived value and carries.
TEST(AesGcm, NonceCounterAndAadMatchIndependentComputation) {
  const auto* cipher = find_cipher("aes128-gcm@openssh.com");
  const auto key = pattern(16, 0x21);
  // A 4-byte fixed field, then an 8-byte counter starting at 0xfe, so three packets take it across
  // a byte boundary.
  const auto iv = hex("a0a1a2a3 00000000000000fe");
  DirectionKeys k;
  k.key = SecureBytes(key);
  k.iv = SecureBytes(iv);
  auto sealer = make_sealer(*cipher, nullptr, std::move(k));
  for (std::uint32_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const auto plain = make_packet(*sealer, 33, static_cast<std::uint8_t>(n));
    // The sequence numbers 1000 and up differ from the counter, so the expected nonce follows the
    // packet count, not the sequence number.
    auto w = seal_copy(*sealer, 1000 + n, plain);
    std::vector<std::uint8_t> nonce = iv;
    const std::uint64_t counter = 0xfe + n;  // 0xfe, 0xff, 0x100: the carry crosses a byte
    // Writes the counter big-endian into bytes 4 to 11, low byte last.
    for (int i = 0; i < 8; ++i) nonce[11 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<std::uint8_t> ct(plain.size() - 4), tag(16);
    int out = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), nonce.data()), 1);
    // The 4-byte length goes in as additional data only: null output, authenticated but not
    // encrypted.
    ASSERT_EQ(EVP_EncryptUpdate(ctx, nullptr, &out, plain.data(), 4), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, ct.data(), &out, plain.data() + 4, static_cast<int>(ct.size())), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx, nullptr, &out), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()), 1);
    EVP_CIPHER_CTX_free(ctx);
    // Expected wire form: clear length, ciphertext, 16-byte tag.
    EXPECT_EQ(to_hex(concat({std::span(plain).first(4), ct, tag})), to_hex(w));
  }
}

TEST(AesGcm, FreshOpenerMidStreamFails) {
  const auto* cipher = find_cipher("aes128-gcm@openssh.com");
  auto sealer = make_sealer(*cipher, nullptr, keys_for(*cipher, nullptr));
  auto late = make_opener(*cipher, nullptr, keys_for(*cipher, nullptr));
  auto first = seal_copy(*sealer, 0, make_packet(*sealer, 20, 1));
  auto second = seal_copy(*sealer, 1, make_packet(*sealer, 20, 2));
  // `late` has not seen the first packet, so its counter is one behind.
  EXPECT_FALSE(receive(*late, 1, second, 16));
  auto in_order = make_opener(*cipher, nullptr, keys_for(*cipher, nullptr));
  EXPECT_TRUE(receive(*in_order, 0, first, 16));
  // A fresh sealer seals with the first nonce, while in_order has already used that one and
  // expects the next.
  second = seal_copy(*make_sealer(*cipher, nullptr, keys_for(*cipher, nullptr)), 0, make_packet(*sealer, 20, 2));
  // A packet sealed with the first nonce does not open as the second.
  EXPECT_FALSE(receive(*in_order, 1, second, 16));
}

// The worked example of the chacha20-poly1305@openssh.com description
// (draft-ietf-sshm-chacha20-poly1305, Appendix A): 64 bytes of key material,
// sequence number 7, a 72-byte packet.
struct ChachaVector {
  std::vector<std::uint8_t> key =
      hex("8bbff6855fc102338c373e73aac0c914f076a905b2444a32eecaffeae22becc5"
          "e9b7a7a5825a82493 46ec1c28301cf394543fc7569887d76e168f37562ac0740");
  std::uint32_t seq = 7;
  std::vector<std::uint8_t> packet =
      hex("00000048"
          "065e00000000000000384c6f72656d20697073756d20646f6c6f722073697420"
          "616d65742c20636f6e73656374657475722061646970697369636 96e6720656c"
          "69744e43e804dc6c");
  std::string sealed =
      "2c3ecce4"
      "a5bc05895bf07a7ba956b6c68829ac7c83b780b7000ecde745afc705bbc378ce"
      "03a280236b87b53bed58396623 02b164b6286a48cd1e097138e3cb909b8b2b82"
      "9dd18d2a35ff82d9"
      "95349e855bf02c298ef775f2d1a7e8b8";
};

TEST(ChachaPoly, PublishedVector) {
  const ChachaVector v;
  // Sizes confirm the hex parsed as intended: 64 key bytes, and a 4-byte length plus 72 bytes of
  // packet.
  ASSERT_EQ(v.key.size(), 64u);
  ASSERT_EQ(v.packet.size(), 76u);
  const auto* cipher = find_cipher("chacha20-poly1305@openssh.com");
  DirectionKeys k;
  // Only the 64-byte key is set, with no IV or MAC key.
  k.key = SecureBytes(v.key);
  auto sealer = make_sealer(*cipher, nullptr, std::move(k));
  auto w = seal_copy(*sealer, v.seq, v.packet);
  // The sealed form is 92 bytes: the encrypted 4-byte length, 72 encrypted bytes and a 16-byte
  // tag.
  EXPECT_EQ(to_hex(w), to_hex(hex(v.sealed)));

  DirectionKeys k2;
  k2.key = SecureBytes(v.key);
  auto opener = make_opener(*cipher, nullptr, std::move(k2));
  std::uint32_t len = 0;
  ASSERT_TRUE(receive(*opener, v.seq, w, 16, &len));
  // The length field does not count itself: 76 - 4 = 72.
  EXPECT_EQ(len, 72u);
  EXPECT_EQ(to_hex(std::span(w).first(76)), to_hex(v.packet));
}

TEST(ChachaPoly, TamperedVectorFailsAndIsNotDecrypted) {
  const ChachaVector v;
  const auto* cipher = find_cipher("chacha20-poly1305@openssh.com");
  // Offset 1 is in the encrypted length, 40 and 75 are in the body, and 80 is inside the tag,
  // which spans 76 to 91.
  for (std::size_t pos : {std::size_t{1}, std::size_t{40}, std::size_t{75}, std::size_t{80}}) {
    SCOPED_TRACE(pos);
    DirectionKeys k;
    k.key = SecureBytes(v.key);
    auto opener = make_opener(*cipher, nullptr, std::move(k));
    auto w = hex(v.sealed);
    w[pos] ^= 0x04;
    // A copy taken before opening shows whether read_length or open wrote anything into the
    // buffer.
    const auto before = w;
    EXPECT_FALSE(receive(*opener, v.seq, w, 16));
    EXPECT_EQ(w, before);  // nothing decrypted when the tag is wrong
  }
}

TEST(NullProtection, PassesPacketsThrough) {
  auto sealer = make_null_sealer();
  auto opener = make_null_opener();
  EXPECT_EQ(sealer->block_size(), 8u);
  // The null sealer pads the whole packet to 8-byte blocks and adds no tag, so receive gets tag
  // length 0.
  EXPECT_TRUE(sealer->length_aligned());
  EXPECT_EQ(sealer->tag_size(), 0u);
  const auto plain = make_packet(*sealer, 11, 3);
  auto w = seal_copy(*sealer, 0, plain);
  // Sealing leaves every byte as it was.
  EXPECT_EQ(w, plain);
  std::uint32_t len = 0;
  ASSERT_TRUE(receive(*opener, 0, w, 0, &len));
  EXPECT_EQ(len, plain.size() - 4);
  EXPECT_EQ(w, plain);
}

}  // namespace
}  // namespace lark::crypto
