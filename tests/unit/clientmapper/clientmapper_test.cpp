/*
 * Tests ClientMap, a per-host connection counter. OneUp and OneDown move a host's count in Clients
 * and drop its entry when the count reaches zero. With a true second argument they also move
 * CurrTotal, and HistoricMax, which only rises. Distinct, IsNew, CurrTot, HighestCount, Tot and
 * AsJSON read that shared state. The last test runs writers on several threads while a reader
 * polls.
 */
#include "clientmapper/clientmapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace lark::clientmapper {
namespace {

using Clients = std::map<std::string, std::int64_t>;

TEST(ClientMap, NewMapIsEmpty) {
  auto m = ClientMap::New();
  EXPECT_EQ(m->Distinct(), 0);
  EXPECT_EQ(m->CurrTotal, 0);
  EXPECT_EQ(m->HistoricMax, 0);
  EXPECT_TRUE(m->Clients.empty());
  for (const char* h : {"127.0.0.1", "", "::1", "host"}) EXPECT_TRUE(m->IsNew(h)) << h;
}

TEST(ClientMap, UpTwiceThenDownTwice) {
  auto m = ClientMap::New();
  m->OneUp("10.0.0.5", true);
  m->OneUp("10.0.0.5", true);
  EXPECT_EQ(m->Clients, (Clients{{"10.0.0.5", 2}}));
  EXPECT_EQ(m->CurrTotal, 2);
  EXPECT_EQ(m->HistoricMax, 2);
  EXPECT_EQ(m->Distinct(), 1);
  EXPECT_FALSE(m->IsNew("10.0.0.5"));
  EXPECT_TRUE(m->IsNew("10.0.0.6"));

  m->OneDown("10.0.0.5", true);
  EXPECT_EQ(m->Clients, (Clients{{"10.0.0.5", 1}}));
  EXPECT_FALSE(m->IsNew("10.0.0.5"));
  m->OneDown("10.0.0.5", true);
  EXPECT_TRUE(m->Clients.empty());
  EXPECT_EQ(m->Distinct(), 0);
  EXPECT_TRUE(m->IsNew("10.0.0.5"));
  EXPECT_EQ(m->CurrTotal, 0);
  EXPECT_EQ(m->HistoricMax, 2);
}

// With the total flag set, OneDown on a host with no entry still lowers CurrTotal but leaves
// Clients alone, so the total can fall below zero. After that, HistoricMax only moves once
// CurrTotal climbs past its old peak: from -1, three ups reach 0, 1, 2, and only the last raises
// it from 1 to 2.
TEST(ClientMap, DownWithoutEntryDrivesTotalNegative) {
  auto m = ClientMap::New();
  m->OneUp("a", true);
  m->OneDown("a", true);  // HistoricMax is now 1
  m->OneDown("h", true);
  EXPECT_TRUE(m->Clients.empty());
  EXPECT_EQ(m->CurrTotal, -1);
  EXPECT_EQ(m->HistoricMax, 1);
  m->OneUp("g", true);
  EXPECT_EQ(m->CurrTotal, 0);
  EXPECT_EQ(m->HistoricMax, 1);
  EXPECT_EQ(m->Clients, (Clients{{"g", 1}}));
  // Climbing back from below zero raises HistoricMax only past its old value.
  m->OneUp("g", true);
  EXPECT_EQ(m->HistoricMax, 1);
  m->OneUp("g", true);
  EXPECT_EQ(m->HistoricMax, 2);
}

// With false, only Clients changes, so the totals stay at the 1/1 set by the first OneUp. OneDown
// on a missing host changes nothing.
TEST(ClientMap, WithoutUpdateTotalOnlyClientsChange) {
  auto m = ClientMap::New();
  m->OneUp("x", true);  // totals 1 / 1
  struct Step {
    bool up;
    const char* host;
    Clients want;
  };
  const std::vector<Step> steps = {
      {true, "y", {{"x", 1}, {"y", 1}}},
      {true, "y", {{"x", 1}, {"y", 2}}},
      {false, "x", {{"y", 2}}},
      {false, "x", {{"y", 2}}},  // no entry: unchanged
      {false, "y", {{"y", 1}}},
      {false, "y", {}},
  };
  for (const auto& s : steps) {
    if (s.up) {
      m->OneUp(s.host, false);
    } else {
      m->OneDown(s.host, false);
    }
    EXPECT_EQ(m->Clients, s.want);
    EXPECT_EQ(m->CurrTotal, 1);
    EXPECT_EQ(m->HistoricMax, 1);
  }
}

TEST(ClientMap, HostsAreComparedByteForByte) {
  auto m = ClientMap::New();
  const std::vector<std::string> hosts = {"", "10.0.0.1", "10.0.0.1 ", "10.0.0.10",
                                          std::string("10.0.0.1\0", 9), "HOST", "host"};
  for (const auto& h : hosts) m->OneUp(h, true);
  EXPECT_EQ(m->Distinct(), static_cast<std::int64_t>(hosts.size()));
  for (const auto& h : hosts) EXPECT_FALSE(m->IsNew(h));
  m->OneDown("", true);
  EXPECT_TRUE(m->IsNew(""));
  EXPECT_FALSE(m->IsNew("10.0.0.1"));
  EXPECT_EQ(m->Distinct(), static_cast<std::int64_t>(hosts.size() - 1));
}

// An empty map still prints all three fields.
TEST(ClientMap, ReadOutsAndJSON) {
  auto m = ClientMap::New();
  EXPECT_EQ(m->AsJSON(), R"({"currTot":0,"historicMax":0,"clients":{}})");
  m->OneUp("b", true);
  m->OneUp("b", true);
  m->OneUp("a", true);
  m->OneDown("a", true);
  m->OneDown("zz", true);     // no entry: total only
  m->OneUp("c\"\\\n\x01", false);  // clients only
  // After up b, up b, up a, down a and down zz, CurrTotal is 3-1-1 = 1 and the peak was 3. The
  // clients-only "c..." entry adds to Clients, not to the totals.
  EXPECT_EQ(m->CurrTot(), 1);
  EXPECT_EQ(m->HighestCount(), 3);
  EXPECT_EQ(m->Tot(), 3);
  EXPECT_EQ(m->AsJSON(), R"({"currTot":1,"historicMax":3,"clients":{"b":2,"c\"\\\n\u0001":1}})");

  auto u = ClientMap::New();
  u->OneDown("x", true);
  u->OneUp("\xc3\xa9", false);     // valid UTF-8 kept
  u->OneUp("a\xff" "b", false);    // invalid byte replaced
  u->OneUp("\xed\xa0\x80", false);  // encoded surrogate is not UTF-8
  EXPECT_EQ(u->AsJSON(),
            "{\"currTot\":-1,\"historicMax\":0,\"clients\":"
            "{\"a\\ufffdb\":1,\"\xc3\xa9\":1,\"\\ufffd\\ufffd\\ufffd\":1}}");
}

TEST(ClientMap, ConcurrentUpsThenDownsEndBalanced) {
  auto m = ClientMap::New();
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  // Threads t and t+3 share a host, so only three hosts ever exist. The reader can check that
  // Distinct stays between 0 and 3.
  auto host = [](int t) { return "10.0.0." + std::to_string(t % 3); };  // hosts shared by threads

  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      std::int64_t d = m->Distinct();
      EXPECT_GE(d, 0);
      EXPECT_LE(d, 3);
      (void)m->IsNew("10.0.0.1");
    }
  });

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) m->OneUp(host(t), true);
    });
  }
  for (auto& th : threads) th.join();
  threads.clear();
  EXPECT_EQ(m->CurrTotal, kThreads * kRounds);
  EXPECT_EQ(m->HistoricMax, kThreads * kRounds);
  EXPECT_EQ(m->Tot(), kThreads * kRounds);
  EXPECT_EQ(m->Distinct(), 3);

  // Interleaved ups and downs, each thread balanced on its own.
  for (int t = 0; t < kThreads; ++t) {
    // Each iteration nets -1 on the total, and thread t removes one of its own phase-one ups from
    // host(t). So 8 × 2000 downs return CurrTotal to 0 and empty every entry. Each thread is at
    // most one up ahead at any moment, which bounds HistoricMax by kThreads*kRounds + kThreads.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        m->OneUp(host(t + 1), true);
        m->OneDown(host(t), true);
        m->OneDown(host(t + 1), true);
      }
    });
  }
  for (auto& th : threads) th.join();
  stop = true;
  reader.join();

  EXPECT_TRUE(m->Clients.empty());
  EXPECT_EQ(m->CurrTotal, 0);
  EXPECT_GE(m->HistoricMax, kThreads * kRounds);
  EXPECT_LE(m->HistoricMax, kThreads * kRounds + kThreads);
}

}  // namespace
}  // namespace lark::clientmapper
