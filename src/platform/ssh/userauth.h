#pragma once
// User authentication, server side (RFC 4252), as a sans-IO state machine:
// each client message in, the replies to send and the outcome out. Only the
// "password" method (RFC 4252 s8) can succeed; every refusal is answered
// with USERAUTH_FAILURE listing "password", and after the sixth counted
// failure the connection is ended with DISCONNECT reason 2.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ssh/server.h"

namespace lark::ssh {

// "[a, b]": the refusal reasons in order, separated by a comma and a blank.
std::string format_attempts(const std::vector<std::string>& reasons);

class UserAuth {
 public:
  enum class Outcome { Continue, Success, Failed };
  struct Step {
    std::vector<std::vector<std::uint8_t>> replies;  // to send, in order
    Outcome outcome = Outcome::Continue;
    std::string error;  // set when Failed
  };

  UserAuth(PasswordCheck check, BannerText banner);
  // One message from the client. The payload is writable so that the
  // password bytes in it can be wiped after the check.
  Step on_message(std::span<std::uint8_t> payload);
  // The failure text when the client closes the connection mid-way.
  std::string closed_error() const { return format_attempts(reasons_); }
  const std::string& user() const { return user_; }

 private:
  PasswordCheck check_;
  BannerText banner_;
  bool banner_done_ = false;
  int failures_ = 0;
  std::vector<std::string> reasons_;
  std::string user_;
};

}  // namespace lark::ssh
