/*
 * Keeps six process-wide 64-bit atomic counters behind add and get functions with relaxed
 * ordering. Also renders a byte count as SI text, picking the unit before rounding.
 */
#include "glob/counters.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace lark::glob {
namespace {

// Stops the build where these counters would need a lock, which the header's lock-free promise
// relies on.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the counters must be lock-free 64-bit atomics");

std::atomic<std::uint64_t> BytesDn{0};
std::atomic<std::uint64_t> BytesUp{0};
std::atomic<std::uint64_t> FilesDn{0};
std::atomic<std::uint64_t> FilesUp{0};
std::atomic<std::uint64_t> SessionsKO{0};
std::atomic<std::uint64_t> SessionsOK{0};

// No ordering between counters is relied on, so relaxed operations suffice.
void add(std::atomic<std::uint64_t>& counter, std::uint64_t n) {
  counter.fetch_add(n, std::memory_order_relaxed);
}
std::uint64_t get(const std::atomic<std::uint64_t>& counter) {
  return counter.load(std::memory_order_relaxed);
}

}  // namespace

void AddBytesDn(std::uint64_t count) { add(BytesDn, count); }
void AddBytesUp(std::uint64_t count) { add(BytesUp, count); }
void AddFilesDn() { add(FilesDn, 1); }
void AddFilesUp() { add(FilesUp, 1); }
void AddSessionsKO() { add(SessionsKO, 1); }
void AddSessionsOK() { add(SessionsOK, 1); }

std::uint64_t GetBytesDn() { return get(BytesDn); }
std::uint64_t GetBytesUp() { return get(BytesUp); }
std::uint64_t GetFilesDn() { return get(FilesDn); }
std::uint64_t GetFilesUp() { return get(FilesUp); }
std::uint64_t GetSessionsKO() { return get(SessionsKO); }
std::uint64_t GetSessionsOK() { return get(SessionsOK); }

std::string FormatBytes(std::uint64_t value) {
  char buf[48];
  // Counts below 10 print exactly, and this branch also keeps zero away from log.
  if (value < 10) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(value));
    return buf;
  }
  // Plain IEEE double steps, each rounded on its own (this file is compiled
  // with -ffp-contract=off so nothing is fused).
  static constexpr std::array<const char*, 7> kUnits = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  static constexpr std::array<double, 7> kPowers = {1e0, 1e3, 1e6, 1e9, 1e12, 1e15, 1e18};  // exact
  const double x = static_cast<double>(value);
  const double quotient = std::log(x) / std::log(1000.0);
  // The exponent is floor(log x / log 1000), clamped to 0..6, and is fixed before rounding. So
  // 999999 gives e = 1, scaled = 999.999 * 10 + 0.5 = 10000.49, floored to 10000, v = 1000.0,
  // which prints "1000 kB".
  int e = static_cast<int>(std::floor(quotient));
  if (e < 0) e = 0;
  if (e > 6) e = 6;
  const double scaled = x / kPowers[static_cast<std::size_t>(e)] * 10.0 + 0.5;
  // Adding 0.5 and flooring rounds half up to one decimal. For example, 12345 gives 123.95,
  // floored to 123, v = 12.3, which %.0f prints as "12 kB".
  const double v = std::floor(scaled) / 10.0;
  // glibc's printf converts correctly rounded, ties to even (12.5 -> "12").
  if (v < 10.0) {
    std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[static_cast<std::size_t>(e)]);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f %s", v, kUnits[static_cast<std::size_t>(e)]);
  }
  return buf;
}

}  // namespace lark::glob
