/*
 * Tests the key-exchange table and its lookups, full client and server agreement for each listed
 * method, refusal of bad public values on both sides, and the mpint encoding of the shared secret.
 * Helpers turn magnitudes into mpint bodies as WireReader::mpint() returns them, nudge big-endian
 * numbers by one, and check that K comes back as one canonical mpint. DH values cross between
 * client and server as mpint bodies, while the curve methods pass raw bytes.
 */
#include "platform/crypto/kex.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/kex_impl.h"
#include "platform/wire/reader.h"
#include "unit/crypto/test_bytes.h"

namespace lark::crypto {
namespace {

using testing::hex;
using testing::to_hex;

// RFC 3526 s3, the 2048-bit MODP group.
const std::vector<std::uint8_t> kGroup14P =
    hex("FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
        "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
        "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
        "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
        "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
        "15728E5A8AACAA68FFFFFFFFFFFFFFFF");

// The magnitude as an mpint body (what WireReader::mpint() hands over).
std::vector<std::uint8_t> as_mpint_body(std::vector<std::uint8_t> magnitude) {
  while (!magnitude.empty() && magnitude[0] == 0) magnitude.erase(magnitude.begin());
  // After leading zeros are stripped, a 0x00 goes back only before a set top bit: {00,00,80}
  // becomes {00,80}, and all zeros become empty, the body for zero.
  if (!magnitude.empty() && (magnitude[0] & 0x80) != 0) magnitude.insert(magnitude.begin(), 0);
  return magnitude;
}

// Adds `delta` (-1, 0, +1) to a big-endian magnitude.
std::vector<std::uint8_t> add_small(std::vector<std::uint8_t> v, int delta) {
  if (delta > 0) {
    for (std::size_t i = v.size(); i-- > 0;) {
      // Adding one carries left while a byte wraps to 0x00.
      if (++v[i] != 0) break;
    }
  } else if (delta < 0) {
    for (std::size_t i = v.size(); i-- > 0;) {
      // Subtracting one borrows left while a byte was 0x00 before the decrement: {01,00} becomes
      // {00,ff}.
      if (v[i]-- != 0) break;
    }
  }
  return v;
}

// K as mpint: length field matches, no redundant leading byte, positive.
void expect_canonical_mpint(std::span<const std::uint8_t> k) {
  wire::WireReader r(k);
  const auto body = r.mpint();
  // expect_end makes sure the length field covers exactly the bytes given.
  ASSERT_TRUE(r.expect_end());
  // An empty body would mean K is zero, which this check refuses too.
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body[0] & 0x80, 0);
  if (body[0] == 0) {
    ASSERT_GE(body.size(), 2u);
    EXPECT_NE(body[1] & 0x80, 0);
  }
}

TEST(Kex, TableInPreferenceOrderWithHashes) {
  struct Row {
    const char* name;
    HashAlg hash;
    bool mpint;
  };
  // clang-format off
  const Row expect[] = {
      {"curve25519-sha256@libssh.org", HashAlg::Sha256, false},
      {"ecdh-sha2-nistp256",           HashAlg::Sha256, false},
      {"ecdh-sha2-nistp384",           HashAlg::Sha384, false},
      {"ecdh-sha2-nistp521",           HashAlg::Sha512, false},
      {"diffie-hellman-group14-sha1",  HashAlg::Sha1,   true},
  };
  // clang-format on
  ASSERT_EQ(kex_table().size(), std::size(expect));
  for (std::size_t i = 0; i < std::size(expect); ++i) {
    EXPECT_EQ(kex_table()[i].name, expect[i].name);
    EXPECT_EQ(kex_table()[i].hash, expect[i].hash) << expect[i].name;
    EXPECT_EQ(kex_table()[i].public_as_mpint, expect[i].mpint) << expect[i].name;
    // Lookup must return the table's own entry, not a copy.
    EXPECT_EQ(find_kex(expect[i].name), &kex_table()[i]);
  }
  EXPECT_EQ(find_kex("diffie-hellman-group1-sha1"), nullptr);
}

TEST(Kex, ServerAndClientAgree) {
  // Public value sizes: raw X25519, uncompressed points, at most 2048 bits.
  const std::pair<const char*, std::size_t> sizes[] = {
      {"curve25519-sha256@libssh.org", 32}, {"ecdh-sha2-nistp256", 65},           {"ecdh-sha2-nistp384", 97},
      {"ecdh-sha2-nistp521", 133},          {"diffie-hellman-group14-sha1", 256},
  };
  for (const auto& [name, public_size] : sizes) {
    SCOPED_TRACE(name);
    const KexInfo* kex = find_kex(name);
    ASSERT_NE(kex, nullptr);
    // Several rounds with fresh random values, since DH publics can come out shorter than 256
    // bytes when leading bytes are zero.
    for (int round = 0; round < 4; ++round) {
      auto client = KexClient::start(*kex);
      ASSERT_TRUE(client.ok()) << client.error().message;
      auto q_c = (*client)->client_public();
      auto q_s_check = q_c;
      if (kex->public_as_mpint) {
        EXPECT_LE(q_c.size(), public_size);
        // DH publics go to the server as mpint bodies, the form a wire parse produces.
        q_c = as_mpint_body(q_c);
      } else {
        EXPECT_EQ(q_c.size(), public_size);
        // Each NIST point begins with the 0x04 uncompressed tag; the 32-byte X25519 value has no
        // tag.
        if (public_size != 32) {
          EXPECT_EQ(q_c[0], 0x04);
        }
      }
      auto server = kex_server(*kex, q_c);
      ASSERT_TRUE(server.ok()) << server.error().message;
      auto q_s = server->server_public;
      if (kex->public_as_mpint) q_s = as_mpint_body(q_s);
      EXPECT_NE(to_hex(q_s), to_hex(q_c));
      auto k_client = (*client)->finish(q_s);
      ASSERT_TRUE(k_client.ok()) << k_client.error().message;
      // Both sides must hold byte-identical K, already in mpint encoding.
      EXPECT_EQ(to_hex(k_client->span()), to_hex(server->shared_secret_mpint.span()));
      expect_canonical_mpint(k_client->span());
    }
  }
}

TEST(Kex, RefusesBadClientValues) {
  const auto* x25519 = find_kex("curve25519-sha256@libssh.org");
  const auto* p256 = find_kex("ecdh-sha2-nistp256");
  const auto* p384 = find_kex("ecdh-sha2-nistp384");
  const auto* dh = find_kex("diffie-hellman-group14-sha1");

  auto valid_point = KexClient::start(*p256).value()->client_public();
  auto off_curve = valid_point;
  off_curve.back() ^= 0x01;
  // Compressed form: the 33 bytes of tag and x, with tag 0x02 or 0x03 taken from y's parity, the
  // low bit of the last byte.
  auto compressed = std::vector<std::uint8_t>(valid_point.begin(), valid_point.begin() + 33);
  compressed[0] = 0x02 | (valid_point.back() & 1);
  auto hybrid = valid_point;
  // Hybrid form keeps both coordinates but uses tag 0x06 or 0x07.
  hybrid[0] = 0x06 | (valid_point.back() & 1);

  std::vector<std::uint8_t> negative = kGroup14P;  // top bit set and no 0x00: a negative mpint
  // The value 2 behind 257 zero bytes: small in value but longer than any encoding of a 2048-bit
  // number.
  std::vector<std::uint8_t> too_long(258, 0);
  too_long.back() = 2;

  struct Case {
    const char* what;
    const KexInfo* kex;
    std::vector<std::uint8_t> value;
  };
  // For DH only 2 through p - 2 pass: 0, 1, p - 1, p and above are refused, and an empty body is
  // the mpint zero.
  const Case cases[] = {
      {"x25519 all-zero point", x25519, std::vector<std::uint8_t>(32, 0)},
      {"x25519 point of order 1 (u=1)", x25519,
       hex("0100000000000000000000000000000000000000000000000000000000000000")},
      {"x25519 short", x25519, std::vector<std::uint8_t>(31, 9)},
      {"x25519 long", x25519, std::vector<std::uint8_t>(33, 9)},
      {"p256 off the curve", p256, off_curve},
      {"p256 infinity", p256, hex("00")},
      {"p256 compressed", p256, compressed},
      {"p256 hybrid form", p256, hybrid},
      {"p256 point sent to p384", p384, valid_point},
      {"p256 empty", p256, {}},
      {"dh e = 0", dh, {}},
      {"dh e = 0 spelled out", dh, hex("00")},
      {"dh e = 1", dh, hex("01")},
      {"dh e = p - 1", dh, as_mpint_body(add_small(kGroup14P, -1))},
      {"dh e = p", dh, as_mpint_body(kGroup14P)},
      {"dh e = p + 1", dh, as_mpint_body(add_small(kGroup14P, +1))},
      {"dh e negative", dh, negative},
      {"dh e too long", dh, too_long},
  };
  for (const auto& c : cases) {
    auto r = kex_server(*c.kex, c.value);
    EXPECT_FALSE(r.ok()) << c.what;
    if (!r.ok()) {
      // Every refusal must carry a message.
      EXPECT_FALSE(r.error().message.empty()) << c.what;
    }
  }
  // The same checks guard the client side.
  auto client = KexClient::start(*x25519);
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE((*client)->finish(std::vector<std::uint8_t>(32, 0)).ok());
  auto dh_client = KexClient::start(*dh);
  ASSERT_TRUE(dh_client.ok());
  EXPECT_FALSE((*dh_client)->finish(hex("01")).ok());
  // A small but valid e (2 = g) is accepted: the range check is not too strict.
  EXPECT_TRUE(kex_server(*dh, hex("02")).ok());
}

TEST(Kex, SharedSecretMpintEncoding) {
  struct Case {
    const char* magnitude;
    const char* mpint;
  };
  // mpint_from_magnitude strips leading zeros, adds 0x00 before a set top bit and prefixes a
  // 4-byte length: "80" becomes length 2 with body 00 80, and both "" and "00" give a zero length.
  const Case cases[] = {
      {"", "00000000"},
      {"00", "00000000"},
      {"000001", "0000000101"},
      {"7f", "000000017f"},
      {"80", "000000020080"},
      {"00ff01", "0000000300ff01"},
      {"0000c0ffee", "0000000400c0ffee"},
      {"0102030405", "000000050102030405"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(detail::mpint_from_magnitude(hex(c.magnitude)).span()), c.mpint) << c.magnitude;
  }
}

}  // namespace
}  // namespace lark::crypto
