// User authentication (RFC 4252) as a message-in, replies-out machine.
#include <gtest/gtest.h>

#include "platform/ssh/messages.h"
#include "platform/ssh/userauth.h"
#include "platform/wire/quote.h"
#include "platform/wire/reader.h"
#include "platform/wire/writer.h"

namespace lark::ssh {
namespace {

using wire::WireWriter;

// The method-specific fields are appended raw after the method name, so tests can build malformed
// tails.
std::vector<std::uint8_t> request(std::string_view method, std::vector<std::uint8_t> tail = {},
                                  std::string_view user = "user", std::string_view service = "ssh-connection") {
  WireWriter w;
  w.u8(kMsgUserauthRequest).string(user).string(service).string(method).raw(tail);
  return w.take();
}

// A false flag followed by the password, the form of a login that does not change the password.
std::vector<std::uint8_t> password(std::string_view pw) {
  WireWriter w;
  w.boolean(false).string(pw);
  return w.take();
}

struct Harness {
  explicit Harness(std::string banner = "hello\n")
      : auth([this](std::string_view user, std::span<const std::uint8_t> pw) -> std::optional<std::string> {
               checked_user = std::string(user);
               if (user == "user" && std::string_view(reinterpret_cast<const char*>(pw.data()), pw.size()) == "secret") {
                 return std::nullopt;
               }
               return "password rejected for " + text::quote(user);
             },
             [banner] { return banner; }) {}
  // Sends one message; returns the message numbers of the replies.
  std::vector<int> send(std::vector<std::uint8_t> msg) {
    // The whole Step is kept so tests can inspect the reply bytes, the outcome and the error text
    // after the call.
    last = auth.on_message(msg);
    std::vector<int> types;
    for (const auto& r : last.replies) types.push_back(r[0]);
    return types;
  }
  UserAuth auth;
  UserAuth::Step last;
  std::string checked_user;
};

const auto kFail = std::vector<int>{kMsgUserauthFailure};

TEST(UserAuth, BannerOnlyBeforeFirstAnswer) {
  Harness h;
  // The banner goes out with the first answer only, ahead of the failure reply.
  EXPECT_EQ(h.send(request("none")), (std::vector<int>{kMsgUserauthBanner, kMsgUserauthFailure}));
  wire::WireReader r(h.last.replies[0]);
  r.u8();
  // The banner carries the text and then an empty language tag.
  EXPECT_EQ(r.string_view(), "hello\n");
  EXPECT_EQ(r.string_view(), "");
  EXPECT_TRUE(r.expect_end());
  // USERAUTH_FAILURE lists "password" as the only method that can continue, then a false
  // partial-success flag.
  EXPECT_EQ(h.last.replies[1], (std::vector<std::uint8_t>{51, 0, 0, 0, 8, 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', 0}));
  EXPECT_EQ(h.send(request("password", password("nope"))), kFail);
  EXPECT_EQ(h.send(request("password", password("secret"))), (std::vector<int>{kMsgUserauthSuccess}));
  EXPECT_EQ(h.last.outcome, UserAuth::Outcome::Success);

  // With an empty banner text no banner message is sent, even before the first answer.
  Harness silent("");
  EXPECT_EQ(silent.send(request("password", password("secret"))), (std::vector<int>{kMsgUserauthSuccess}));
}

// The limit is six counted failures: the sixth gets a FAILURE and then a DISCONNECT and ends with
// Failed. Only a "none" request sent as the very first attempt is free, so that case needs seven
// requests; a later "none" counts like any refused method.
TEST(UserAuth, AttemptLimitCountsEveryMethodButEarlyNone) {
  struct Case {
    const char* name;
    std::vector<std::string> methods;  // "pw" is a wrong password
    std::size_t failures_before_disconnect;
  } cases[] = {
      {"passwords", {"pw", "pw", "pw", "pw", "pw", "pw"}, 6},
      {"none first is free", {"none", "pw", "pw", "pw", "pw", "pw", "pw"}, 7},
      {"none later counts", {"pw", "none", "pw", "pw", "pw", "pw"}, 6},
      {"keys count", {"publickey", "publickey", "publickey", "publickey", "pw", "pw"}, 6},
      {"every refused method", {"keyboard-interactive", "gssapi-with-mic", "hostbased", "x", "publickey", "pw"}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    for (std::size_t i = 0; i < c.methods.size(); ++i) {
      const auto& m = c.methods[i];
      auto types = h.send(m == "pw" ? request("password", password("bad")) : request(m));
      // The banner sits ahead of the first reply, so it is dropped before the comparison.
      if (i == 0) types.erase(types.begin());  // the banner
      // i + 1 is the number of attempts made so far; below the limit each gets a plain FAILURE.
      if (i + 1 < c.failures_before_disconnect) {
        EXPECT_EQ(types, kFail) << i;
        EXPECT_EQ(h.last.outcome, UserAuth::Outcome::Continue);
      } else {
        EXPECT_EQ(types, (std::vector<int>{kMsgUserauthFailure, kMsgDisconnect}));
        EXPECT_EQ(h.last.outcome, UserAuth::Outcome::Failed);
        EXPECT_EQ(h.last.error, "ssh: disconnect, reason 2: too many authentication failures");
        wire::WireReader r(h.last.replies[1]);
        r.u8();
        // Reason code 2, then the description and an empty language tag.
        EXPECT_EQ(r.u32(), 2u);
        EXPECT_EQ(r.string_view(), "too many authentication failures");
        EXPECT_EQ(r.string_view(), "");
      }
    }
    EXPECT_EQ(h.last.outcome, UserAuth::Outcome::Failed);
  }
}

TEST(UserAuth, AttemptListInOrder) {
  Harness h;
  // With no attempts yet the list is just "[]".
  EXPECT_EQ(h.auth.closed_error(), "[]");
  h.send(request("none"));
  h.send(request("publickey", {1, 2, 3}));
  h.send(request("password", password("x"), "Bob"));
  h.send(request("keyboard-interactive"));
  h.send(request("gssapi-with-mic"));
  h.send(request("weird\"name\n"));
  // One entry per attempt, in order. The password entry shows the checker's own message, and
  // method names are quoted with their escapes.
  EXPECT_EQ(h.auth.closed_error(),
            "[ssh: no auth passed yet, ssh: publickey auth not configured, password rejected for \"Bob\", "
            "ssh: keyboard-interactive auth not configured, ssh: gssapi-with-mic auth not configured, "
            "ssh: unknown method \"weird\\\"name\\n\"]");
  // The checker ran only for the password request, so it saw "Bob", while the user kept is the one
  // from the last request.
  EXPECT_EQ(h.checked_user, "Bob");
  EXPECT_EQ(h.auth.user(), "user");  // the latest request wins
}

TEST(UserAuth, HandshakeEndingMessages) {
  auto change = [] {
    WireWriter w;
    // A true flag starts a password change with the old and new passwords; that counts as a parse
    // error and not as a refused login.
    w.boolean(true).string("old").string("new");
    return w.take();
  };
  auto trailing = [] {
    auto p = password("secret");
    p.push_back(0);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> msg;
    std::string error;
  } cases[] = {
      {"password change", request("password", change()), "ssh: parse error in message type 50"},
      {"bytes after password", request("password", trailing()), "ssh: parse error in message type 50"},
      {"no password", request("password", {0}), "ssh: parse error in message type 50"},
      {"truncated head", {kMsgUserauthRequest, 0, 0, 0, 9, 'u'}, "ssh: parse error in message type 50"},
      {"other service", request("none", {}, "user", "ssh-userauth"),
       "ssh: client attempted to negotiate for unknown service: ssh-userauth"},
      {"not userauth", {kMsgChannelOpen, 0, 0, 0, 0}, "ssh: unexpected message type 90 during authentication"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto types = h.send(c.msg);
    EXPECT_EQ(h.last.outcome, UserAuth::Outcome::Failed);
    EXPECT_EQ(h.last.error, c.error);
    // None of these cases gets a FAILURE or DISCONNECT reply; at most the banner may go out first.
    EXPECT_TRUE(types.empty() || types == std::vector<int>{kMsgUserauthBanner});
  }
}

TEST(UserAuth, RepeatedServiceRequestIsAcceptedFree) {
  Harness h;
  WireWriter service;
  service.u8(kMsgServiceRequest).string("ssh-userauth");
  for (int i = 0; i < 10; ++i) {
    // Each SERVICE_REQUEST gets an ACCEPT and counts as no attempt; the banner waits for the first
    // userauth answer.
    EXPECT_EQ(h.send(service.buffer()), (std::vector<int>{kMsgServiceAccept}));
  }
  EXPECT_EQ(h.send(request("password", password("secret"))),
            (std::vector<int>{kMsgUserauthBanner, kMsgUserauthSuccess}));
}

TEST(UserAuth, PasswordBytesAreWipedAfterTheCheck) {
  Harness h;
  auto msg = request("password", password("secret"));
  // The request buffer is passed in directly, so the password bytes can be overwritten in the
  // caller's own storage.
  h.auth.on_message(msg);
  const std::string_view text(reinterpret_cast<const char*>(msg.data()), msg.size());
  EXPECT_EQ(text.find("secret"), std::string_view::npos);
}


}  // namespace
}  // namespace lark::ssh
