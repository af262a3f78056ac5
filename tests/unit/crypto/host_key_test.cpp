/*
 * Exercises HostKey and verify_host_signature for ecdsa-sha2-nistp256. It covers generated keys,
 * the field layout of the public blob, and signatures as a name plus a pair of minimal positive
 * mpints. It also checks refusal of altered data, keys and encodings, the SHA256 fingerprint
 * format, and signing from several threads with one key.
 */
#include "platform/crypto/host_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <thread>

#include "platform/crypto/hash.h"
#include "platform/wire/reader.h"
#include "platform/wire/writer.h"
#include "unit/crypto/test_bytes.h"

namespace lark::crypto {
namespace {

using testing::hex;
using testing::to_hex;

// Unwraps a freshly generated key; each call yields a new key.
std::unique_ptr<HostKey> fresh_key() {
  auto k = HostKey::generate();
  EXPECT_TRUE(k.ok()) << (k.ok() ? "" : k.error().message);
  return std::move(k).value();
}

TEST(HostKey, BlobLayout) {
  auto key = fresh_key();
  wire::WireReader r(key->public_blob());
  // The blob is three SSH strings: algorithm name, curve name, then the public point, with nothing
  // after.
  EXPECT_EQ(r.string_view(), "ecdsa-sha2-nistp256");
  EXPECT_EQ(r.string_view(), "nistp256");
  const auto q = r.string();
  EXPECT_TRUE(r.expect_end());
  // 65 bytes with a leading 0x04 is the uncompressed point form: one tag byte plus two 32-byte
  // coordinates.
  ASSERT_EQ(q.size(), 65u);
  EXPECT_EQ(q[0], 0x04);
  EXPECT_NE(fresh_key()->public_blob(), key->public_blob());
}

TEST(HostKey, SignatureLayoutAndVerification) {
  auto key = fresh_key();
  EXPECT_TRUE(key->check_signer().ok());
  const auto h = hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // ECDSA signatures are randomized, so several rounds vary the lengths of r and s and whether
  // they need a 0x00 prefix.
  for (int round = 0; round < 8; ++round) {
    auto sig = key->sign(h);
    ASSERT_TRUE(sig.ok()) << sig.error().message;
    wire::WireReader r(*sig);
    EXPECT_EQ(r.string_view(), "ecdsa-sha2-nistp256");
    wire::WireReader inner(r.string());
    EXPECT_TRUE(r.expect_end());
    for (int i = 0; i < 2; ++i) {  // r and s: positive, minimal mpints of at most 256 bits
      const auto m = inner.mpint();
      ASSERT_FALSE(m.empty());
      EXPECT_LE(m.size(), 33u);
      EXPECT_EQ(m[0] & 0x80, 0);
      // A leading zero is allowed only when it keeps a high bit from reading as a sign.
      if (m[0] == 0) {
        EXPECT_NE(m[1] & 0x80, 0);
      }
    }
    EXPECT_TRUE(inner.expect_end());
    EXPECT_TRUE(verify_host_signature(key->public_blob(), h, *sig));
  }
}

TEST(HostKey, VerificationRefusesMismatches) {
  auto key = fresh_key();
  auto other = fresh_key();
  const auto h = hex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  auto sig = std::move(key->sign(h)).value();
  ASSERT_TRUE(verify_host_signature(key->public_blob(), h, sig));

  auto other_h = h;
  other_h[31] ^= 1;
  EXPECT_FALSE(verify_host_signature(key->public_blob(), other_h, sig)) << "other data";
  EXPECT_FALSE(verify_host_signature(other->public_blob(), h, sig)) << "other key";
  // Offset 4 is the first name byte. Offset 30 is the low byte of r's mpint length: after 4 length
  // bytes, 19 name bytes and the 4-byte inner length, r's length sits at 27 to 30. The last byte
  // lies in s.
  for (std::size_t pos : {std::size_t{4}, std::size_t{30}, sig.size() - 1}) {
    auto bad = sig;
    bad[pos] ^= 0x01;
    EXPECT_FALSE(verify_host_signature(key->public_blob(), h, bad)) << "flipped byte " << pos;
  }
  auto trailing = sig;
  // Extra bytes after a valid signature must be refused, not ignored.
  trailing.push_back(0);
  EXPECT_FALSE(verify_host_signature(key->public_blob(), h, trailing)) << "trailing byte";
  auto bad_blob = key->public_blob();
  bad_blob.back() ^= 0x01;  // the point leaves the curve
  EXPECT_FALSE(verify_host_signature(bad_blob, h, sig)) << "point off the curve";

  // The genuine r with s = 0, which ECDSA rules out.
  wire::WireReader r(sig);
  r.string();
  wire::WireReader inner(r.string());
  const auto r_bytes = inner.mpint();
  wire::WireWriter zero_s_inner;
  // r_bytes is already a minimal mpint body, so writing it as a string reproduces its mpint
  // encoding; a u32 of 0 is the mpint for zero.
  zero_s_inner.string(std::span<const std::uint8_t>(r_bytes));
  zero_s_inner.u32(0);
  wire::WireWriter zero_s;
  zero_s.string("ecdsa-sha2-nistp256").string(zero_s_inner.buffer());
  EXPECT_FALSE(verify_host_signature(key->public_blob(), h, zero_s.buffer())) << "s = 0";
}

TEST(HostKey, FingerprintIsUnpaddedBase64OfSha256) {
  auto key = fresh_key();
  const std::string fp = key->fingerprint();
  ASSERT_EQ(fp.rfind("SHA256:", 0), 0u);
  const std::string b64 = fp.substr(7);
  EXPECT_EQ(b64.size(), 43u);
  EXPECT_EQ(b64.find('='), std::string::npos);
  // Decode it back (with the padding restored) and compare with the digest.
  const std::string padded = b64 + "=";
  std::vector<unsigned char> decoded(33);
  const int n = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                static_cast<int>(padded.size()));
  ASSERT_EQ(n, 33);  // EVP_DecodeBlock counts the padding as a zero byte
  decoded.resize(32);
  EXPECT_EQ(to_hex(decoded), to_hex(digest(HashAlg::Sha256, key->public_blob())));
}

TEST(HostKey, SignsFromSeveralThreadsAtOnce) {
  auto key = fresh_key();
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread counts into its own slot of good, so no counter is shared, while all threads
    // sign with the same key.
    threads.emplace_back([&, t] {
      std::vector<std::uint8_t> data(32, static_cast<std::uint8_t>(t));
      for (int i = 0; i < 25; ++i) {
        auto sig = key->sign(data);
        if (sig.ok() && verify_host_signature(key->public_blob(), data, *sig)) ++good[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, std::vector<int>(4, 25));
}

}  // namespace
}  // namespace lark::crypto
