#pragma once
// WireReader: the one bounded reader that every parser of peer input uses.
// It reads the data types of RFC 4251 s5 (and SFTP's, which are the same)
// from a borrowed byte span. A read that would pass the end fails: the reader
// then stays failed, every later read yields an empty or zero value, and
// ok() / expect_end() report false. Parsers read all fields, then check once.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lark::wire {

class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint8_t u8();
  bool boolean();  // any non-zero byte is true (RFC 4251 s5)
  std::uint32_t u32();
  std::uint64_t u64();
  // string: uint32 length and that many bytes, as a view into the input.
  std::span<const std::uint8_t> string();
  std::string_view string_view();  // the same bytes seen as text
  // name-list: a string of comma-separated names; empty names are refused.
  std::vector<std::string> name_list();
  // mpint: the two's-complement bytes as sent (without the length field).
  std::span<const std::uint8_t> mpint();
  // n raw bytes.
  std::span<const std::uint8_t> bytes(std::size_t n);
  // Everything that is left.
  std::span<const std::uint8_t> rest();

  bool ok() const { return ok_; }
  // True when nothing failed and every byte was consumed.
  bool expect_end() const { return ok_ && pos_ == data_.size(); }
  std::size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
  std::size_t position() const { return pos_; }
  void fail() { ok_ = false; }

 private:
  bool need(std::size_t n);
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace lark::wire
