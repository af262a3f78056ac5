/*
 * Checks the process-wide transfer and session counters and the FormatBytes size text. The
 * counters are global state shared by every test, so each test snapshots a counter before acting
 * and checks only the difference. allCounters gives all six counters the same add-and-get shape,
 * which lets the independence and threading tests loop over them. FormatBytes is checked against a
 * table of values and against each power of 1000 from 10^3 to 10^18.
 */
#include "glob/counters.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace lark::glob {
namespace {

// Read before any test runs: the counters are constant-initialised atomics.
const std::array<std::uint64_t, 6> kAtStart = {GetBytesDn(), GetBytesUp(),    GetFilesDn(),
                                               GetFilesUp(), GetSessionsKO(), GetSessionsOK()};

// This only holds because kAtStart is filled during static initialisation, before any test body
// has added to a counter.
TEST(Counters, StartAtZero) {
  for (std::uint64_t v : kAtStart) EXPECT_EQ(v, 0u);
}

struct CounterOps {
  const char* name;
  std::function<void(std::uint64_t)> add;  // adds n (n times one for the one-step counters)
  std::function<std::uint64_t()> get;
};

// The table is built once on the first call and then returned by reference, so every test and
// thread shares the same function objects.
const std::vector<CounterOps>& allCounters() {
  static const std::vector<CounterOps> ops = {
      {"BytesDn", AddBytesDn, GetBytesDn},
      {"BytesUp", AddBytesUp, GetBytesUp},
      {"FilesDn", [](std::uint64_t n) { for (std::uint64_t i = 0; i < n; ++i) AddFilesDn(); },
       GetFilesDn},
      {"FilesUp", [](std::uint64_t n) { for (std::uint64_t i = 0; i < n; ++i) AddFilesUp(); },
       GetFilesUp},
      {"SessionsKO", [](std::uint64_t n) { for (std::uint64_t i = 0; i < n; ++i) AddSessionsKO(); },
       GetSessionsKO},
      {"SessionsOK", [](std::uint64_t n) { for (std::uint64_t i = 0; i < n; ++i) AddSessionsOK(); },
       GetSessionsOK},
  };
  return ops;
}

TEST(Counters, EachCounterIsIndependent) {
  const auto& ops = allCounters();
  for (std::size_t target = 0; target < ops.size(); ++target) {
    std::vector<std::uint64_t> before;
    for (const auto& op : ops) before.push_back(op.get());
    ops[target].add(3);
    for (std::size_t i = 0; i < ops.size(); ++i) {
      // Unsigned differences from the snapshot keep this right whatever earlier tests added; for
      // example, adding 3 to FilesUp must move FilesUp by 3 and every other counter by 0.
      EXPECT_EQ(ops[i].get() - before[i], i == target ? 3u : 0u)
          << "after adding to " << ops[target].name << ", " << ops[i].name;
    }
  }
}

TEST(Counters, ByteCountersAddZeroAndLargeCounts) {
  const std::uint64_t dn = GetBytesDn();
  AddBytesDn(0);
  EXPECT_EQ(GetBytesDn(), dn);
  AddBytesDn(100);
  EXPECT_EQ(GetBytesDn(), dn + 100);
  const std::uint64_t up = GetBytesUp();
  // 2^40 does not fit in 32 bits, so this check fails if the value is cut to 32 bits anywhere on
  // the way.
  AddBytesUp(std::uint64_t{1} << 40);
  EXPECT_EQ(GetBytesUp(), up + (std::uint64_t{1} << 40));
}

TEST(Counters, ConcurrentAdditionsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr std::uint64_t kAdds = 20000;
  for (const auto& op : allCounters()) {
    const std::uint64_t before = op.get();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&op] {
        for (std::uint64_t i = 0; i < kAdds; ++i) op.add(1);
      });
    }
    for (auto& th : threads) th.join();
    // Eight threads each add 20000, so every counter must rise by exactly 160000; for the one-step
    // counters that means 160000 separate calls racing each other.
    EXPECT_EQ(op.get() - before, kThreads * kAdds) << op.name;
  }
}

TEST(FormatBytes, Table) {
  const std::vector<std::pair<std::uint64_t, const char*>> cases = {
      {0, "0 B"},
      {9, "9 B"},
      {10, "10 B"},
      {999, "999 B"},
      {1000, "1.0 kB"},
      {1049, "1.0 kB"},
      {1050, "1.1 kB"},
      {1500, "1.5 kB"},
      {9949, "9.9 kB"},
      {9950, "10 kB"},
      {12500, "12 kB"},
      {13500, "14 kB"},
      {999499, "1000 kB"},
      {999999, "1000 kB"},
      {1000000, "1.0 MB"},
      {12345678, "12 MB"},
      {1000000000, "1.0 GB"},
      {UINT64_MAX, "18 EB"},
  };
  // Below 1000 a value is shown as whole bytes, and under ten units it gets one decimal (1049
  // gives 1.0 kB, 1050 gives 1.1 kB). From ten units up it is a whole number, and halves go to the
  // even number (12500 gives 12 kB, 13500 gives 14 kB). Values just under 10^6 show as 1000 kB and
  // do not move up to MB.
  for (const auto& [value, want] : cases) EXPECT_EQ(FormatBytes(value), want) << value;
}

TEST(FormatBytes, ExactPowersOfThousandTakeTheirUnit) {
  const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  std::uint64_t p = 1;
  for (const char* unit : units) {
    // p runs from 10^3 to 10^18, and every one of these values fits in uint64_t.
    p *= 1000;
    EXPECT_EQ(FormatBytes(p), std::string("1.0 ") + unit);
    EXPECT_EQ(FormatBytes(p + p / 2), std::string("1.5 ") + unit);
    // One below stays in the smaller unit, shown as 1000 (from 10^6 up to
    // 10^12; above that ln(p - 1) and ln(p) are the same double).
    if (p >= 1000000 && p <= 1000000000000ULL) {
      EXPECT_EQ(FormatBytes(p - 1).substr(0, 5), "1000 ") << p;
    }
  }
}

}  // namespace
}  // namespace lark::glob
