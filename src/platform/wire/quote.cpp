#include "platform/wire/quote.h"

#include <cstdint>

namespace lark::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at text[pos]. Returns its length (1 to 4) and
// sets cp, or returns 0 for a byte that does not start a valid sequence.
std::size_t decodeUtf8(std::string_view text, std::size_t pos, std::uint32_t& cp) {
  auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  std::uint32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > text.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Printable in the sense of the quoting above: graphic characters and the
// blank. C1 controls, the no-break space, the soft hyphen, the line and
// paragraph separators and the byte-order mark are shown escaped.
bool printable(std::uint32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp != 0x7F;
  if (cp < 0xA1 || cp == 0xAD) return false;
  if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  return true;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void appendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// Appends code point cp (known to be valid) escaped for a literal quoted
// with `q`.
void appendEscaped(std::string& out, std::uint32_t cp, char q) {
  if (cp == static_cast<unsigned char>(q) || cp == '\\') {
    out += '\\';
    out += static_cast<char>(cp);
    return;
  }
  if (printable(cp)) {
    appendUtf8(out, cp);
    return;
  }
  switch (cp) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (cp < 0x20 || cp == 0x7F) {
    appendHexByte(out, static_cast<unsigned char>(cp));
  } else if (cp < 0x10000) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
  } else {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
  }
}

bool canBackquote(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::uint32_t cp = 0;
    std::size_t len = decodeUtf8(text, pos, cp);
    if (len == 0) return false;
    if (cp == '`' || cp == 0xFEFF) return false;
    if (cp < 0x20 && cp != '\t') return false;
    if (cp == 0x7F) return false;
    pos += len;
  }
  return true;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    std::uint32_t cp = 0;
    std::size_t len = decodeUtf8(text, pos, cp);
    if (len == 0) {
      appendHexByte(out, static_cast<unsigned char>(text[pos]));
      ++pos;
      continue;
    }
    appendEscaped(out, cp, '"');
    pos += len;
  }
  out += '"';
  return out;
}

std::string quoteChar(unsigned char c) {
  // The byte is taken as the code point of the same value.
  std::string out = "'";
  appendEscaped(out, c, '\'');
  out += '\'';
  return out;
}

std::string quoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    if (canBackquote(words[i])) {
      out += '`';
      out += words[i];
      out += '`';
    } else {
      out += quote(words[i]);
    }
  }
  out += ']';
  return out;
}

}  // namespace lark::text
