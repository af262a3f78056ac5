/*
 * Converts hex text to bytes and back, and joins byte spans, so crypto test vectors can be written
 * as grouped hex and shown as hex when a check fails.
 */
#pragma once
// Hex helpers for the crypto tests' vectors.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lark::crypto::testing {

inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;  // spaces and line breaks group the digits
    }
    // hi is -1 while no high digit is waiting, and the first digit of a pair becomes the high
    // nibble; for example "0a Ff" gives {0x0a, 0xff}, while a lone digit at the end is held and
    // then dropped, so "abc" yields only 0xab.
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    // The output is lowercase with the high nibble first, so for a string with an even number of
    // digits, to_hex(hex(s)) gives s lowercased with its spacing removed.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

inline std::vector<std::uint8_t> concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace lark::crypto::testing
