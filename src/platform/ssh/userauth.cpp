#include "platform/ssh/userauth.h"

#include <openssl/crypto.h>

#include <cstdio>

#include "platform/ssh/messages.h"
#include "platform/wire/limits.h"
#include "platform/wire/reader.h"

namespace lark::ssh {

namespace {

constexpr std::size_t kMaxKeptReasons = 256;

// Decodes one UTF-8 sequence at `s[i]`; returns its length, or 0 when the
// bytes are not a valid, shortest-form encoding.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool printable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0x9F) return false;  // C1 controls
  if (cp == 0xAD) return false;                // soft hyphen
  if (cp == 0x2028 || cp == 0x2029) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
  if (cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) return false;
  if (cp >= 0xF0000) return false;  // supplementary private use
  return true;
}

}  // namespace

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  char buf[16];
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buf;
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (printable(cp)) {
          out.append(text.substr(i, len));
        } else if (cp < 0x80) {
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
          out += buf;
        } else if (cp < 0x10000) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          out += buf;
        } else {
          std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
          out += buf;
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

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
  const std::uint8_t type = payload.empty() ? 0 : payload[0];
  if (type == kMsgServiceRequest) {
    // Some clients ask for the service again before each attempt; answer
    // without counting anything.
    wire::WireReader r(payload);
    r.u8();
    auto service = r.string_view();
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
    std::string text = banner_ ? banner_() : std::string();
    if (!text.empty()) step.replies.push_back(build_userauth_banner(text));
  }

  std::string reason;
  bool counted = true;
  const std::string_view method = req->method;
  if (method == "none") {
    reason = "ssh: no auth passed yet";
    counted = failures_ > 0;
  } else if (method == "password") {
    auto password = parse_password_payload(req->method_payload);
    if (!password) {
      OPENSSL_cleanse(payload.data(), payload.size());
      step.outcome = Outcome::Failed;
      step.error = "ssh: parse error in message type 50";
      return step;
    }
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
    reason = "ssh: unknown method " + quote_text(method);
  }
  // Free "none" requests could repeat forever; the list keeps a bounded
  // number of reasons.
  if (reasons_.size() < kMaxKeptReasons) reasons_.push_back(std::move(reason));
  if (counted) ++failures_;
  step.replies.push_back(build_userauth_failure());
  if (failures_ >= limits::kMaxAuthFailures) {
    step.replies.push_back(build_disconnect(2, "too many authentication failures"));
    step.outcome = Outcome::Failed;
    step.error = "ssh: disconnect, reason 2: too many authentication failures";
  }
  return step;
}

}  // namespace lark::ssh
