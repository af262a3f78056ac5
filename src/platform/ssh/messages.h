#pragma once
// SSH message numbers (RFC 4250 s4.1) and the parsers and builders of the
// messages whose fields the server looks at. Every parser reads through a
// WireReader and refuses trailing bytes where the RFC fixes the layout.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lark::ssh {

enum MessageType : std::uint8_t {
  kMsgDisconnect = 1,
  kMsgIgnore = 2,
  kMsgUnimplemented = 3,
  kMsgDebug = 4,
  kMsgServiceRequest = 5,
  kMsgServiceAccept = 6,
  kMsgKexInit = 20,
  kMsgNewKeys = 21,
  kMsgKexInitMethod = 30,   // KEXDH_INIT / KEX_ECDH_INIT
  kMsgKexReplyMethod = 31,  // KEXDH_REPLY / KEX_ECDH_REPLY
  kMsgUserauthRequest = 50,
  kMsgUserauthFailure = 51,
  kMsgUserauthSuccess = 52,
  kMsgUserauthBanner = 53,
  kMsgGlobalRequest = 80,
  kMsgRequestSuccess = 81,
  kMsgRequestFailure = 82,
  kMsgChannelOpen = 90,
  kMsgChannelOpenConfirmation = 91,
  kMsgChannelOpenFailure = 92,
  kMsgChannelWindowAdjust = 93,
  kMsgChannelData = 94,
  kMsgChannelExtendedData = 95,
  kMsgChannelEof = 96,
  kMsgChannelClose = 97,
  kMsgChannelRequest = 98,
  kMsgChannelSuccess = 99,
  kMsgChannelFailure = 100,
};

// Key-exchange messages (RFC 4253 s7, message numbers 20-49).
inline bool is_kex_message(std::uint8_t type) { return type >= 20 && type <= 49; }

// SSH_MSG_KEXINIT (RFC 4253 s7.1).
struct KexInit {
  std::array<std::uint8_t, 16> cookie{};
  std::vector<std::string> kex;
  std::vector<std::string> host_key;
  std::vector<std::string> cipher_c2s;
  std::vector<std::string> cipher_s2c;
  std::vector<std::string> mac_c2s;
  std::vector<std::string> mac_s2c;
  std::vector<std::string> compression_c2s;
  std::vector<std::string> compression_s2c;
  std::vector<std::string> lang_c2s;
  std::vector<std::string> lang_s2c;
  bool first_kex_packet_follows = false;
};

std::optional<KexInit> parse_kexinit(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> build_kexinit(const KexInit& msg);

// SSH_MSG_USERAUTH_REQUEST (RFC 4252 s5): the common head and the
// method-specific bytes after it.
struct UserauthRequest {
  std::string_view user;
  std::string_view service;
  std::string_view method;
  std::span<const std::uint8_t> method_payload;
};
std::optional<UserauthRequest> parse_userauth_request(std::span<const std::uint8_t> payload);
// The "password" method payload (RFC 4252 s8): boolean FALSE, string
// password, nothing after. std::nullopt for anything else, a password change
// request included.
std::optional<std::span<const std::uint8_t>> parse_password_payload(std::span<const std::uint8_t> method_payload);

// SSH_MSG_CHANNEL_OPEN (RFC 4254 s5.1).
struct ChannelOpenMsg {
  std::string_view type;
  std::uint32_t sender_channel = 0;
  std::uint32_t initial_window = 0;
  std::uint32_t max_packet = 0;
};
std::optional<ChannelOpenMsg> parse_channel_open(std::span<const std::uint8_t> payload);

// SSH_MSG_CHANNEL_REQUEST (RFC 4254 s5.4) and SSH_MSG_GLOBAL_REQUEST (s4):
// `channel` is only set for channel requests.
struct RequestMsg {
  std::uint32_t channel = 0;
  std::string_view type;
  bool want_reply = false;
  std::span<const std::uint8_t> payload;
};
std::optional<RequestMsg> parse_channel_request(std::span<const std::uint8_t> payload);
std::optional<RequestMsg> parse_global_request(std::span<const std::uint8_t> payload);

// The channel messages that carry a recipient channel first: DATA, EOF,
// CLOSE, WINDOW_ADJUST, EXTENDED_DATA, SUCCESS, FAILURE (RFC 4254 s5).
struct ChannelMsg {
  std::uint32_t channel = 0;
  std::uint32_t value = 0;                // WINDOW_ADJUST bytes, EXTENDED_DATA type
  std::span<const std::uint8_t> data;     // DATA and EXTENDED_DATA
};
std::optional<ChannelMsg> parse_channel_message(std::span<const std::uint8_t> payload);

// Builders of the server's own messages.
std::vector<std::uint8_t> build_disconnect(std::uint32_t reason, std::string_view description);
std::vector<std::uint8_t> build_unimplemented(std::uint32_t seq);
std::vector<std::uint8_t> build_service_accept(std::string_view service);
std::vector<std::uint8_t> build_userauth_failure();
std::vector<std::uint8_t> build_userauth_banner(std::string_view text);
std::vector<std::uint8_t> build_open_confirmation(std::uint32_t recipient, std::uint32_t sender, std::uint32_t window,
                                                  std::uint32_t max_packet);
std::vector<std::uint8_t> build_open_failure(std::uint32_t recipient, std::uint32_t reason,
                                             std::string_view description, std::string_view language);
std::vector<std::uint8_t> build_channel_u32(MessageType type, std::uint32_t recipient);
std::vector<std::uint8_t> build_window_adjust(std::uint32_t recipient, std::uint32_t bytes);

}  // namespace lark::ssh
