/*
 * Checks the hashing helpers against independent references: digest and the incremental Hasher
 * against published answers, derive_key against an expansion rebuilt here from one-shot OpenSSL
 * digests, SecureBytes through growth, shrink, move and wipe, ct_equal over content and length,
 * and random_bytes for filling whole buffers.
 */
#include "platform/crypto/hash.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/crypto/secure_bytes.h"
#include "unit/crypto/test_bytes.h"

namespace lark::crypto {
namespace {

using testing::concat;
using testing::hex;
using testing::to_hex;

// Reference digest through EVP_Digest alone, independent of the code under test; the buffer is
// sized for the largest digest and cut to the length OpenSSL reports.
std::vector<std::uint8_t> plain_digest(const EVP_MD* md, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr), 1);
  out.resize(len);
  return out;
}

TEST(Digest, KnownAnswers) {
  // FIPS 180 examples over "abc".
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  EXPECT_EQ(to_hex(digest(HashAlg::Sha1, abc)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(to_hex(digest(HashAlg::Sha256, abc)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Hasher h(HashAlg::Sha256);
  // Feeding one byte and then two through the same Hasher must give the one-shot result, so state
  // carries between update calls.
  h.update(std::span(abc).first(1));
  h.update(std::span(abc).subspan(1));
  EXPECT_EQ(to_hex(h.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest_size(HashAlg::Sha384), 48u);
  EXPECT_EQ(digest_size(HashAlg::Sha512), 64u);
}

// The expected keys are built here straight from RFC 4253 s7.2 with one-shot
// digests of concatenated bytes.
TEST(DeriveKey, FollowsRfc4253IncludingExtension) {
  const auto k = hex("00000021 00f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff01");
  const auto h = hex("5c5e1b2a7f8e9d0c1b2a39485766758493a2b1c0d0e0f0a0b0c0d0e0f1a2b3c4");
  const auto sid = hex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
  struct Case {
    HashAlg alg;
    const EVP_MD* md;
    char letter;
    std::size_t length;
  };
  const Case cases[] = {
      {HashAlg::Sha256, EVP_sha256(), 'C', 64},   // chacha20-poly1305 key: two blocks
      {HashAlg::Sha1, EVP_sha1(), 'D', 32},       // aes256 key from SHA-1: two blocks
      {HashAlg::Sha1, EVP_sha1(), 'E', 64},       // four blocks
      {HashAlg::Sha1, EVP_sha1(), 'A', 20},       // exactly one block
      {HashAlg::Sha512, EVP_sha512(), 'B', 16},   // cut from one block
      {HashAlg::Sha384, EVP_sha384(), 'F', 100},  // cut from the third block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter) + " " + std::to_string(c.length));
    const std::uint8_t letter = static_cast<std::uint8_t>(c.letter);
    // The first block hashes K, H, the letter byte and the session id.
    std::vector<std::uint8_t> expect = plain_digest(c.md, concat({k, h, std::span(&letter, 1), sid}));
    // Each further block hashes K, H and every byte produced so far. SHA-1 gives 20 bytes, so 64
    // needs four blocks (20, 40, 60, 80) cut to 64; SHA-384 gives 48, so 100 is cut from the third
    // (144).
    while (expect.size() < c.length) {
      const auto next = plain_digest(c.md, concat({k, h, expect}));
      expect.insert(expect.end(), next.begin(), next.end());
    }
    expect.resize(c.length);
    const SecureBytes got = derive_key(c.alg, k, h, c.letter, sid, c.length);
    EXPECT_EQ(to_hex(got.span()), to_hex(expect));
  }
}

TEST(DeriveKey, SessionIdAndLetterMatter) {
  const auto k = hex("0000000105");
  const auto h = hex("aa");
  const auto sid1 = hex("aa");
  const auto sid2 = hex("bb");
  const auto a = derive_key(HashAlg::Sha256, k, h, 'A', sid1, 16);
  const auto b = derive_key(HashAlg::Sha256, k, h, 'B', sid1, 16);
  const auto a2 = derive_key(HashAlg::Sha256, k, h, 'A', sid2, 16);
  // Changing only the letter, or only the session id, must change the key.
  EXPECT_FALSE(ct_equal(a.span(), b.span()));
  EXPECT_FALSE(ct_equal(a.span(), a2.span()));
}

TEST(SecureBytes, KeepsContentsAcrossGrowthAndShrink) {
  SecureBytes s(hex("0102"));
  for (int i = 0; i < 100; ++i) s.append(hex("0304"));  // several reallocations
  // Two bytes plus a hundred appends of two bytes gives 202; the last byte is the 0x04 of the
  // final append.
  ASSERT_EQ(s.size(), 202u);
  EXPECT_EQ(s.data()[0], 1);
  EXPECT_EQ(s.data()[201], 4);
  s.resize(3);
  EXPECT_EQ(to_hex(s.span()), "010203");
  s.resize(5);
  EXPECT_EQ(to_hex(s.span()), "0102030000");  // regrown bytes are zero, not the old contents
  SecureBytes moved(std::move(s));
  EXPECT_EQ(moved.size(), 5u);
  EXPECT_TRUE(s.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  SecureBytes assigned(hex("ff"));
  // Move assignment must replace the old 0xff contents entirely.
  assigned = std::move(moved);
  EXPECT_EQ(to_hex(assigned.span()), "0102030000");
  assigned.wipe();
  EXPECT_TRUE(assigned.empty());
}

TEST(CtEqual, ComparesContentAndSize) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // "8000" against "0000" differs only in one high bit; "0102" against "01" shares a prefix, so
  // length alone must decide.
  const Case cases[] = {
      {"", "", true},        {"00", "00", true}, {"0102", "0102", true},  {"0102", "0103", false},
      {"0102", "01", false}, {"", "00", false},  {"8000", "0000", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ct_equal(hex(c.a), hex(c.b)), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(RandomBytes, FillsTheWholeBuffer) {
  // Two 64-byte draws that agree, or a draw that leaves the tail untouched,
  // would show a broken source or a short fill.
  std::vector<std::uint8_t> a(64, 0), b(64, 0);
  random_bytes(a);
  random_bytes(b);
  EXPECT_NE(a, b);
  EXPECT_NE(std::vector<std::uint8_t>(a.begin() + 48, a.end()), std::vector<std::uint8_t>(16, 0));
}

}  // namespace
}  // namespace lark::crypto
