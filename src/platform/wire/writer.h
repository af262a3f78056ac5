#pragma once
// WireWriter: the matching encoder for the data types of RFC 4251 s5.
// It appends to a byte vector that it owns or borrows.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lark::wire {

class WireWriter {
 public:
  WireWriter() : buf_(&own_) {}
  // Appends to `out`, which must outlive the writer.
  explicit WireWriter(std::vector<std::uint8_t>& out) : buf_(&out) {}
  WireWriter(const WireWriter&) = delete;
  WireWriter& operator=(const WireWriter&) = delete;

  WireWriter& u8(std::uint8_t v);
  WireWriter& boolean(bool v);
  WireWriter& u32(std::uint32_t v);
  WireWriter& u64(std::uint64_t v);
  WireWriter& string(std::span<const std::uint8_t> s);
  WireWriter& string(std::string_view s);
  WireWriter& name_list(const std::vector<std::string>& names);
  // mpint from an unsigned big-endian magnitude: leading zero bytes are
  // dropped and a 0x00 is added when the top bit is set (RFC 4251 s5).
  WireWriter& mpint_unsigned(std::span<const std::uint8_t> magnitude);
  WireWriter& raw(std::span<const std::uint8_t> bytes);
  WireWriter& raw(std::string_view bytes);

  std::vector<std::uint8_t>& buffer() { return *buf_; }
  std::vector<std::uint8_t> take() { return std::move(*buf_); }
  std::size_t size() const { return buf_->size(); }

 private:
  std::vector<std::uint8_t> own_;
  std::vector<std::uint8_t>* buf_;
};

// Big-endian helpers for code that fills preallocated buffers.
inline void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
inline std::uint32_t get_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace lark::wire
