/*
 * Converts SSH message payloads into the structs of messages.h and builds the server's own
 * messages. Each parser wraps the payload in a WireReader, checks the leading message number,
 * reads the fields in wire order and checks ok() or expect_end() once at the end, so a short
 * payload is caught after all reads instead of per field. The string_view and span fields are
 * views, so the payload must outlive the parsed struct. Each builder writes fields into a
 * WireWriter and returns the bytes with take().
 */
#include "platform/ssh/messages.h"

#include "platform/wire/reader.h"
#include "platform/wire/writer.h"

namespace lark::ssh {

using wire::WireReader;
using wire::WireWriter;

std::optional<KexInit> parse_kexinit(std::span<const std::uint8_t> payload) {
  WireReader r(payload);
  KexInit m;
  if (r.u8() != kMsgKexInit) return std::nullopt;
  auto cookie = r.bytes(16);
  // The cookie is copied only while the reader is still ok, so a short payload never copies a
  // partial span into the fixed 16-byte array.
  if (r.ok()) std::copy(cookie.begin(), cookie.end(), m.cookie.begin());
  m.kex = r.name_list();
  m.host_key = r.name_list();
  m.cipher_c2s = r.name_list();
  m.cipher_s2c = r.name_list();
  m.mac_c2s = r.name_list();
  m.mac_s2c = r.name_list();
  m.compression_c2s = r.name_list();
  m.compression_s2c = r.name_list();
  m.lang_c2s = r.name_list();
  m.lang_s2c = r.name_list();
  m.first_kex_packet_follows = r.boolean();
  // Reading the reserved word makes a payload that ends before it fail. There is no expect_end, so
  // bytes after it are accepted, unlike in the channel message parser.
  r.u32();  // reserved
  // RFC 4253 s7.1 allows no extension here, but peers may append bytes in
  // future versions; the fields above are all that is used.
  if (!r.ok()) return std::nullopt;
  return m;
}

std::vector<std::uint8_t> build_kexinit(const KexInit& m) {
  WireWriter w;
  // The cookie is written as 16 raw bytes with no length prefix, matching what parse_kexinit
  // reads.
  w.u8(kMsgKexInit).raw(m.cookie);
  w.name_list(m.kex).name_list(m.host_key);
  w.name_list(m.cipher_c2s).name_list(m.cipher_s2c);
  w.name_list(m.mac_c2s).name_list(m.mac_s2c);
  w.name_list(m.compression_c2s).name_list(m.compression_s2c);
  w.name_list(m.lang_c2s).name_list(m.lang_s2c);
  w.boolean(m.first_kex_packet_follows).u32(0);
  return w.take();
}

std::optional<UserauthRequest> parse_userauth_request(std::span<const std::uint8_t> payload) {
  WireReader r(payload);
  UserauthRequest m;
  if (r.u8() != kMsgUserauthRequest) return std::nullopt;
  m.user = r.string_view();
  m.service = r.string_view();
  m.method = r.string_view();
  // Everything after the method name is kept unparsed, because its layout depends on the method;
  // parse_password_payload reads the "password" case.
  m.method_payload = r.rest();
  if (!r.ok()) return std::nullopt;
  return m;
}

std::optional<std::span<const std::uint8_t>> parse_password_payload(std::span<const std::uint8_t> method_payload) {
  WireReader r(method_payload);
  // The raw byte is compared with 0, so only a FALSE flag of exactly zero passes and every
  // non-zero (TRUE) value is refused.
  if (r.u8() != 0) return std::nullopt;  // must be exactly FALSE
  auto password = r.string();
  if (!r.expect_end()) return std::nullopt;
  return password;
}

std::optional<ChannelOpenMsg> parse_channel_open(std::span<const std::uint8_t> payload) {
  WireReader r(payload);
  ChannelOpenMsg m;
  if (r.u8() != kMsgChannelOpen) return std::nullopt;
  m.type = r.string_view();
  m.sender_channel = r.u32();
  m.initial_window = r.u32();
  m.max_packet = r.u32();
  // The type-specific data is consumed and ignored; only the common fields are returned.
  r.rest();  // type-specific data (RFC 4254 s5.1)
  if (!r.ok()) return std::nullopt;
  return m;
}

namespace {
std::optional<RequestMsg> parse_request(std::span<const std::uint8_t> payload, std::uint8_t type, bool channel) {
  WireReader r(payload);
  RequestMsg m;
  if (r.u8() != type) return std::nullopt;
  // Global requests have no recipient channel, so for them channel stays 0.
  if (channel) m.channel = r.u32();
  m.type = r.string_view();
  m.want_reply = r.boolean();
  m.payload = r.rest();
  if (!r.ok()) return std::nullopt;
  return m;
}
}  // namespace

std::optional<RequestMsg> parse_channel_request(std::span<const std::uint8_t> payload) {
  return parse_request(payload, kMsgChannelRequest, true);
}

std::optional<RequestMsg> parse_global_request(std::span<const std::uint8_t> payload) {
  return parse_request(payload, kMsgGlobalRequest, false);
}

std::optional<ChannelMsg> parse_channel_message(std::span<const std::uint8_t> payload) {
  WireReader r(payload);
  ChannelMsg m;
  // The recipient channel is read before the type is checked, because every accepted type carries
  // it first. An unknown type returns std::nullopt.
  std::uint8_t type = r.u8();
  m.channel = r.u32();
  switch (type) {
    case kMsgChannelData:
      m.data = r.string();
      break;
    case kMsgChannelExtendedData:
      // For EXTENDED_DATA the data type code is put in value, the same field WINDOW_ADJUST uses
      // for its byte count.
      m.value = r.u32();
      m.data = r.string();
      break;
    case kMsgChannelWindowAdjust:
      m.value = r.u32();
      break;
    case kMsgChannelEof:
    case kMsgChannelClose:
    case kMsgChannelSuccess:
    case kMsgChannelFailure:
      break;
    default:
      return std::nullopt;
  }
  // Each accepted type has a fixed layout, so trailing bytes make the message invalid.
  if (!r.expect_end()) return std::nullopt;
  return m;
}

std::vector<std::uint8_t> build_disconnect(std::uint32_t reason, std::string_view description) {
  WireWriter w;
  // The last empty string is the language tag.
  w.u8(kMsgDisconnect).u32(reason).string(description).string("");
  return w.take();
}

std::vector<std::uint8_t> build_unimplemented(std::uint32_t seq) {
  WireWriter w;
  w.u8(kMsgUnimplemented).u32(seq);
  return w.take();
}

std::vector<std::uint8_t> build_service_accept(std::string_view service) {
  WireWriter w;
  w.u8(kMsgServiceAccept).string(service);
  return w.take();
}

std::vector<std::uint8_t> build_userauth_failure() {
  WireWriter w;
  // The failure always offers only "password" as a method that can continue, with the
  // partial-success flag false.
  w.u8(kMsgUserauthFailure).name_list({"password"}).boolean(false);
  return w.take();
}

std::vector<std::uint8_t> build_userauth_banner(std::string_view text) {
  WireWriter w;
  // The empty string after the text is the language tag.
  w.u8(kMsgUserauthBanner).string(text).string("");
  return w.take();
}

std::vector<std::uint8_t> build_open_confirmation(std::uint32_t recipient, std::uint32_t sender, std::uint32_t window,
                                                  std::uint32_t max_packet) {
  WireWriter w;
  w.u8(kMsgChannelOpenConfirmation).u32(recipient).u32(sender).u32(window).u32(max_packet);
  return w.take();
}

std::vector<std::uint8_t> build_open_failure(std::uint32_t recipient, std::uint32_t reason,
                                             std::string_view description, std::string_view language) {
  WireWriter w;
  w.u8(kMsgChannelOpenFailure).u32(recipient).u32(reason).string(description).string(language);
  return w.take();
}

// This serves any message whose body is only a recipient channel. The caller picks the type, for
// example EOF, CLOSE, SUCCESS or FAILURE.
std::vector<std::uint8_t> build_channel_u32(MessageType type, std::uint32_t recipient) {
  WireWriter w;
  w.u8(type).u32(recipient);
  return w.take();
}

std::vector<std::uint8_t> build_window_adjust(std::uint32_t recipient, std::uint32_t bytes) {
  WireWriter w;
  w.u8(kMsgChannelWindowAdjust).u32(recipient).u32(bytes);
  return w.take();
}

}  // namespace lark::ssh
