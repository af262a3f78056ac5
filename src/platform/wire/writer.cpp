/*
 * Encodes SSH wire fields big-endian by appending to the owned or borrowed buffer. Each method
 * returns the writer, so fields can be chained in message order. Strings and mpints are written as
 * a u32 length followed by their bytes.
 */
#include "platform/wire/writer.h"

namespace lark::wire {

WireWriter& WireWriter::u8(std::uint8_t v) {
  buf_->push_back(v);
  return *this;
}

WireWriter& WireWriter::boolean(bool v) { return u8(v ? 1 : 0); }

WireWriter& WireWriter::u32(std::uint32_t v) {
  std::uint8_t b[4];
  put_u32(b, v);
  buf_->insert(buf_->end(), b, b + 4);
  return *this;
}

WireWriter& WireWriter::u64(std::uint64_t v) {
  // The high 32 bits are written first, which keeps the whole value big-endian.
  u32(static_cast<std::uint32_t>(v >> 32));
  return u32(static_cast<std::uint32_t>(v));
}

WireWriter& WireWriter::raw(std::span<const std::uint8_t> bytes) {
  buf_->insert(buf_->end(), bytes.begin(), bytes.end());
  return *this;
}

WireWriter& WireWriter::raw(std::string_view bytes) {
  buf_->insert(buf_->end(), bytes.begin(), bytes.end());
  return *this;
}

WireWriter& WireWriter::string(std::span<const std::uint8_t> s) {
  u32(static_cast<std::uint32_t>(s.size()));
  return raw(s);
}

WireWriter& WireWriter::string(std::string_view s) {
  u32(static_cast<std::uint32_t>(s.size()));
  return raw(s);
}

WireWriter& WireWriter::name_list(const std::vector<std::string>& names) {
  std::string joined;
  for (const auto& n : names) {
    if (!joined.empty()) joined += ',';
    joined += n;
  }
  return string(joined);
}

// For example, the magnitude 00 80 drops one leading zero, then pads, giving 00 00 00 02 00 80. An
// all-zero magnitude gives length 0 and no bytes.
WireWriter& WireWriter::mpint_unsigned(std::span<const std::uint8_t> magnitude) {
  std::size_t skip = 0;
  while (skip < magnitude.size() && magnitude[skip] == 0) ++skip;
  auto m = magnitude.subspan(skip);
  bool pad = !m.empty() && (m[0] & 0x80);
  u32(static_cast<std::uint32_t>(m.size() + (pad ? 1 : 0)));
  if (pad) u8(0);
  return raw(m);
}

}  // namespace lark::wire
