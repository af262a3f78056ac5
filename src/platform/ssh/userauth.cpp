/*
 * Runs the server side of SSH user authentication, one client message per call, returning the
 * replies to send and whether to continue, succeed or fail. A service request for "ssh-userauth"
 * is answered without affecting any state. Each user-authentication request records the user name,
 * sends the banner once, then either succeeds through the password check or adds a refusal reason
 * and counts a failure. The kept reasons later feed closed_error through format_attempts.
 */
#include "platform/ssh/userauth.h"

#include <openssl/crypto.h>

#include "platform/ssh/messages.h"
#include "platform/wire/limits.h"
#include "platform/wire/quote.h"
#include "platform/wire/reader.h"

namespace lark::ssh {

namespace {

// Bounds reasons_, since uncounted "none" requests never reach the failure limit.
constexpr std::size_t kMaxKeptReasons = 256;

}  // namespace

// An empty list gives "[]".
std::string format_attempts(const std::vector<std::string>& reasons) {
  std::string out = "[";
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) out += ", ";
    out += reasons[i];
  }
  out += ']';
  return out;
}

UserAuth::UserAuth(PasswordCheck check, BannerText banner) : check_(std::move(check)), banner_(std::move(banner)) {}

UserAuth::Step UserAuth::on_message(std::span<std::uint8_t> payload) {
  Step step;
  // An empty payload reads as type 0 and ends in the unexpected-type failure below.
  const std::uint8_t type = payload.empty() ? 0 : payload[0];
  if (type == kMsgServiceRequest) {
    // Some clients ask for the service again before each attempt; answer
    // without counting anything.
    wire::WireReader r(payload);
    r.u8();
    auto service = r.string_view();
    // A malformed request, or one for another service, falls through and fails as an unexpected
    // type 5.
    if (r.expect_end() && service == "ssh-userauth") {
      step.replies.push_back(build_service_accept("ssh-userauth"));
      return step;
    }
  }
  if (type != kMsgUserauthRequest) {
    step.outcome = Outcome::Failed;
    step.error = "ssh: unexpected message type " + std::to_string(type) + " during authentication";
    return step;
  }
  auto req = parse_userauth_request(payload);
  if (!req) {
    step.outcome = Outcome::Failed;
    step.error = "ssh: parse error in message type 50";
    return step;
  }
  if (req->service != "ssh-connection") {
    step.outcome = Outcome::Failed;
    step.error = "ssh: client attempted to negotiate for unknown service: " + std::string(req->service);
    return step;
  }
  user_ = std::string(req->user);
  if (!banner_done_) {
    banner_done_ = true;
    // Without a banner callback, or with empty text, no banner message is sent, but the banner
    // still counts as done.
    std::string text = banner_ ? banner_() : std::string();
    if (!text.empty()) step.replies.push_back(build_userauth_banner(text));
  }

  std::string reason;
  bool counted = true;
  const std::string_view method = req->method;
  if (method == "none") {
    reason = "ssh: no auth passed yet";
    // Only the first probe is free: "none", a wrong password, then "none" again leaves failures_
    // at 2.
    counted = failures_ > 0;
  } else if (method == "password") {
    auto password = parse_password_payload(req->method_payload);
    if (!password) {
      // The payload is wiped even when the password cannot be parsed.
      OPENSSL_cleanse(payload.data(), payload.size());
      step.outcome = Outcome::Failed;
      step.error = "ssh: parse error in message type 50";
      return step;
    }
    // A missing check refuses every password; an empty optional from the check means the login
    // succeeded.
    std::optional<std::string> refusal = check_ ? check_(user_, *password) : std::optional<std::string>("no login check");
    OPENSSL_cleanse(payload.data(), payload.size());
    if (!refusal) {
      step.replies.push_back({kMsgUserauthSuccess});
      step.outcome = Outcome::Success;
      return step;
    }
    reason = std::move(*refusal);
  } else if (method == "publickey") {
    reason = "ssh: publickey auth not configured";
  } else if (method == "keyboard-interactive") {
    reason = "ssh: keyboard-interactive auth not configured";
  } else if (method == "gssapi-with-mic") {
    reason = "ssh: gssapi-with-mic auth not configured";
  } else {
    reason = "ssh: unknown method " + text::quote(method);
  }
  // Free "none" requests could repeat forever; the list keeps a bounded
  // number of reasons.
  if (reasons_.size() < kMaxKeptReasons) reasons_.push_back(std::move(reason));
  if (counted) ++failures_;
  step.replies.push_back(build_userauth_failure());
  // With the limit of 6, the sixth counted failure sends USERAUTH_FAILURE and then DISCONNECT in
  // the same step.
  if (failures_ >= limits::kMaxAuthFailures) {
    step.replies.push_back(build_disconnect(2, "too many authentication failures"));
    step.outcome = Outcome::Failed;
    step.error = "ssh: disconnect, reason 2: too many authentication failures";
  }
  return step;
}

}  // namespace lark::ssh
