// Algorithm negotiation (RFC 4253 s7.1) and the texts of its failures.
#include <gtest/gtest.h>

#include "platform/ssh/negotiate.h"

namespace lark::ssh {
namespace {

using Names = std::vector<std::string>;

// choose walks the client list in order and returns the first name the server also lists, so the
// client's preference wins ({"b","a"} against {"a","b"} gives "b"). ext-info-c and the kex-strict
// markers are never chosen, even when both sides list them. An empty client list, or no common
// real name, gives nullopt.
TEST(Negotiate, ChooseTakesClientOrderAndSkipsMarkers) {
  struct Case {
    Names client, server;
    std::optional<std::string> want;
  } cases[] = {
      {{"b", "a"}, {"a", "b"}, "b"},
      {{"x", "a"}, {"a"}, "a"},
      {{"x"}, {"a"}, std::nullopt},
      {{}, {"a"}, std::nullopt},
      {{"ext-info-c", "kex-strict-c-v00@openssh.com"}, {"ext-info-c", "kex-strict-c-v00@openssh.com"}, std::nullopt},
      {{"kex-strict-s-v00@openssh.com", "a"}, {"kex-strict-s-v00@openssh.com", "a"}, "a"},
  };
  // Each case compares the whole optional, so a wrong name and a missing result both fail the
  // check.
  for (const auto& c : cases) EXPECT_EQ(choose(c.client, c.server), c.want);
}

// Names are joined with single spaces inside brackets; an empty list still gives "[]", which is
// how an empty offer appears in failure texts.
TEST(Negotiate, FormatList) {
  EXPECT_EQ(format_list({}), "[]");
  EXPECT_EQ(format_list({"a"}), "[a]");
  EXPECT_EQ(format_list({"a", "b", "c"}), "[a b c]");
}

// Each cipher, MAC and compression list is used for both directions, so a test that wants one
// direction to differ must overwrite that field afterwards.
KexInit offer(Names kex, Names host, Names cipher, Names mac, Names comp) {
  KexInit m;
  m.kex = std::move(kex);
  m.host_key = std::move(host);
  m.cipher_c2s = m.cipher_s2c = std::move(cipher);
  m.mac_c2s = m.mac_s2c = std::move(mac);
  m.compression_c2s = m.compression_s2c = std::move(comp);
  return m;
}

// The server offers a strict marker and an AEAD cipher next to aes128-ctr; each failing case
// breaks exactly one list of an otherwise matching client offer.
TEST(Negotiate, FailureTextNamesTheList) {
  const KexInit server = offer({"curve25519-sha256@libssh.org", "kex-strict-s-v00@openssh.com"},
                               {"ecdsa-sha2-nistp256"}, {"aes128-ctr", "aes128-gcm@openssh.com"},
                               {"hmac-sha2-256"}, {"none"});
  // A fresh matching client offer on each call, so each case's lambda can change one field of its
  // own copy.
  auto good = [] {
    return offer({"curve25519-sha256@libssh.org", "ext-info-c"}, {"ecdsa-sha2-nistp256"}, {"aes128-ctr"},
                 {"hmac-sha2-256"}, {"none"});
  };
  // The expected texts quote both offered lists as given, markers included, and name the failing
  // list by direction: client to server or server to client.
  struct Case {
    const char* name;
    KexInit client;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"all fine", good(), ""},
      {"kex", [&] { auto c = good(); c.kex = {"ext-info-c", "kex-strict-c-v00@openssh.com"}; return c; }(),
       "ssh: no common algorithm for key exchange; client offered: [ext-info-c kex-strict-c-v00@openssh.com], "
       "server offered: [curve25519-sha256@libssh.org kex-strict-s-v00@openssh.com]"},
      {"host key", [&] { auto c = good(); c.host_key = {"ssh-rsa"}; return c; }(),
       "ssh: no common algorithm for host key; client offered: [ssh-rsa], server offered: [ecdsa-sha2-nistp256]"},
      {"c2s cipher", [&] { auto c = good(); c.cipher_c2s = {"aes128-cbc", "3des-cbc"}; return c; }(),
       "ssh: no common algorithm for client to server cipher; client offered: [aes128-cbc 3des-cbc], "
       "server offered: [aes128-ctr aes128-gcm@openssh.com]"},
      {"s2c cipher", [&] { auto c = good(); c.cipher_s2c = {"aes128-cbc"}; return c; }(),
       "ssh: no common algorithm for server to client cipher; client offered: [aes128-cbc], "
       "server offered: [aes128-ctr aes128-gcm@openssh.com]"},
      {"c2s mac", [&] { auto c = good(); c.mac_c2s = {"hmac-md5"}; return c; }(),
       "ssh: no common algorithm for client to server MAC; client offered: [hmac-md5], server offered: [hmac-sha2-256]"},
      {"s2c mac", [&] { auto c = good(); c.mac_s2c = {}; return c; }(),
       "ssh: no common algorithm for server to client MAC; client offered: [], server offered: [hmac-sha2-256]"},
      {"mac unused with AEAD",
       [&] { auto c = good(); c.cipher_c2s = c.cipher_s2c = {"aes128-gcm@openssh.com"}; c.mac_c2s = c.mac_s2c = {"hmac-md5"}; return c; }(),
       ""},
      {"c2s compression", [&] { auto c = good(); c.compression_c2s = {"zlib"}; return c; }(),
       "ssh: no common algorithm for client to server compression; client offered: [zlib], server offered: [none]"},
      {"s2c compression", [&] { auto c = good(); c.compression_s2c = {"zlib@openssh.com"}; return c; }(),
       "ssh: no common algorithm for server to client compression; client offered: [zlib@openssh.com], "
       "server offered: [none]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client offer is passed first, so the client's order decides which common name is picked.
    auto r = negotiate(c.client, server);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      // Every successful case expects the same key exchange, which shows that the ext-info-c
      // marker in the client offer never wins.
      EXPECT_EQ(r->kex->name, "curve25519-sha256@libssh.org");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace lark::ssh
