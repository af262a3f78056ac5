/*
 * Keeps a per-host connection count in a sorted map guarded by a shared mutex, together with a
 * running total and its peak, and renders all of it as JSON. OneUp and OneDown are the only
 * writers and take the mutex exclusively; each read-out takes it shared. Counts step through
 * plusOne and minusOne, so passing the int64 limits wraps instead of overflowing. AsJSON escapes
 * each host through appendJSONString, which uses utf8Length to copy valid multi-byte sequences
 * unchanged and to replace each invalid byte with an escaped U+FFFD.
 */
#include "clientmapper/clientmapper.h"

#include <mutex>

namespace lark::clientmapper {
namespace {

// Two's-complement steps of one, wrapping instead of overflowing.
std::int64_t plusOne(std::int64_t v) {
  // The add is done in unsigned arithmetic, where it wraps modulo 2^64: INT64_MAX plus one comes
  // back as INT64_MIN.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) + 1);
}
std::int64_t minusOne(std::int64_t v) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) - 1);
}

// Length of the well-formed UTF-8 sequence at s[i] (RFC 3629 s4: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  // Precondition: i < s.size(), because at(i) is not bounds-checked; only the continuation bytes
  // are checked. For example, "\xC3\xA9" gives 2, a lone 0xC3 at the end gives 0, and
  // "\xE0\x80\x80" gives 0 because its second byte is below 0xA0.
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c == 0xE0) return cont(i + 1, 0xA0, 0xBF) && cont(i + 2) ? 3 : 0;
  if (c == 0xED) return cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
  if (c >= 0xE1 && c <= 0xEF) return cont(i + 1) && cont(i + 2) ? 3 : 0;
  if (c == 0xF0) return cont(i + 1, 0x90, 0xBF) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (c == 0xF4) return cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  return 0;
}

// A JSON string literal (RFC 8259 s7) of the text.
void appendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = utf8Length(s, i);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // A valid multi-byte sequence is copied raw, since a JSON string may hold UTF-8 text directly.
    if (len > 1) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0f]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

}  // namespace

std::shared_ptr<ClientMap> ClientMap::New() { return std::make_shared<ClientMap>(); }

void ClientMap::OneUp(std::string_view host, bool updateTotal) {
  std::unique_lock lock(mu);
  // try_emplace inserts 0 only when the host is absent, so a new host ends the call with count 1
  // and an existing host is left in place.
  auto [it, inserted] = Clients.try_emplace(std::string(host), 0);
  it->second = plusOne(it->second);
  if (updateTotal) {
    CurrTotal = plusOne(CurrTotal);
    // HistoricMax is only ever raised, so it keeps the peak even after CurrTotal falls.
    if (CurrTotal > HistoricMax) HistoricMax = CurrTotal;
  }
}

void ClientMap::OneDown(std::string_view host, bool updateTotal) {
  std::unique_lock lock(mu);
  // The total is lowered before the lookup, so it moves even when the host has no entry.
  if (updateTotal) CurrTotal = minusOne(CurrTotal);
  auto it = Clients.find(std::string(host));
  if (it == Clients.end()) return;
  it->second = minusOne(it->second);
  // Erasing at zero keeps Distinct() and IsNew() limited to the hosts that are still counted in.
  if (it->second == 0) Clients.erase(it);
}

std::int64_t ClientMap::Distinct() const {
  std::shared_lock lock(mu);
  return static_cast<std::int64_t>(Clients.size());
}

bool ClientMap::IsNew(std::string_view host) const {
  std::shared_lock lock(mu);
  return Clients.find(std::string(host)) == Clients.end();
}

std::int64_t ClientMap::CurrTot() const {
  std::shared_lock lock(mu);
  return CurrTotal;
}

std::int64_t ClientMap::HighestCount() const {
  std::shared_lock lock(mu);
  return HistoricMax;
}

std::int64_t ClientMap::Tot() const {
  std::shared_lock lock(mu);
  // The sum is kept unsigned, so a very large total wraps instead of overflowing a signed value.
  std::uint64_t sum = 0;
  for (const auto& entry : Clients) sum += static_cast<std::uint64_t>(entry.second);
  return static_cast<std::int64_t>(sum);
}

std::string ClientMap::AsJSON() const {
  std::shared_lock lock(mu);
  std::string out = "{\"currTot\":" + std::to_string(CurrTotal) +
                    ",\"historicMax\":" + std::to_string(HistoricMax) + ",\"clients\":{";
  bool first = true;
  for (const auto& [host, count] : Clients) {
    if (!first) out.push_back(',');
    first = false;
    appendJSONString(out, host);
    out.push_back(':');
    out += std::to_string(count);
  }
  out += "}}";
  return out;
}

}  // namespace lark::clientmapper
