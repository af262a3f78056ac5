/*
 * Decodes big-endian SSH wire fields from a borrowed span, advancing pos_ as it goes. Every
 * fixed-size or length-prefixed read passes through need(), which sets the sticky failure flag.
 * After a failure, every later read returns zero or an empty value, so callers can check once at
 * the end.
 */
#include "platform/wire/reader.h"

namespace lark::wire {

bool WireReader::need(std::size_t n) {
  // The check subtracts from the size instead of adding n to pos_, so a huge n cannot overflow.
  // This holds because pos_ never exceeds the size.
  if (!ok_ || data_.size() - pos_ < n) {
    ok_ = false;
    return false;
  }
  return true;
}

std::uint8_t WireReader::u8() {
  if (!need(1)) return 0;
  return data_[pos_++];
}

bool WireReader::boolean() { return u8() != 0; }

std::uint32_t WireReader::u32() {
  if (!need(4)) return 0;
  std::uint32_t v = 0;
  // For example, the bytes 00 00 01 02 give 258.
  for (int i = 0; i < 4; ++i) v = (v << 8) | data_[pos_++];
  return v;
}

std::uint64_t WireReader::u64() {
  if (!need(8)) return 0;
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | data_[pos_++];
  return v;
}

std::span<const std::uint8_t> WireReader::bytes(std::size_t n) {
  if (!need(n)) return {};
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

std::span<const std::uint8_t> WireReader::string() {
  // If the length itself fails, len is 0 and bytes(0) still fails on the sticky flag.
  std::uint32_t len = u32();
  return bytes(len);
}

std::string_view WireReader::string_view() {
  auto s = string();
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

std::vector<std::string> WireReader::name_list() {
  std::string_view text = string_view();
  std::vector<std::string> names;
  // An empty string yields an empty list without failing.
  if (!ok_ || text.empty()) return names;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string_view name = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Both "a,,b" and a trailing comma, as in "a,", fail the reader and discard the names already
    // split.
    if (name.empty()) {
      ok_ = false;
      return {};
    }
    names.emplace_back(name);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

std::span<const std::uint8_t> WireReader::mpint() { return string(); }

// Moving pos_ to the end lets expect_end() succeed after this call.
std::span<const std::uint8_t> WireReader::rest() {
  if (!ok_) return {};
  auto out = data_.subspan(pos_);
  pos_ = data_.size();
  return out;
}

}  // namespace lark::wire
