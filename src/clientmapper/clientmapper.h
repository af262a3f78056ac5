#pragma once
// ClientMap: how many connections of each client host are currently counted
// in, with a running total and the highest total ever reached. The listener
// admits clients from one host at a time by asking Distinct() and IsNew();
// it counts an admitted host in with OneUp and connection handling counts it
// out with OneDown. Keys are client-host texts compared byte for byte.
//
// Thread safety: every operation holds `mu` for its whole run (OneUp/OneDown
// exclusively, the read-outs shared) and never calls out while holding it.
// A sequence of calls is not atomic as a whole. The fields are public to
// mirror the record; read them directly only where no other thread runs.
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace lark::clientmapper {

class ClientMap {
 public:
  // A new map: no clients, both totals 0.
  static std::shared_ptr<ClientMap> New();

  // Counts one connection of `host` in (an absent host gets count 1). With
  // updateTotal, CurrTotal grows by one and HistoricMax follows it upwards.
  void OneUp(std::string_view host, bool updateTotal);
  // Counts one connection of `host` out. With updateTotal, CurrTotal shrinks
  // by one (it may go negative; HistoricMax never shrinks). The host's entry
  // is removed at 0; a host without an entry leaves Clients unchanged.
  void OneDown(std::string_view host, bool updateTotal);
  // Number of distinct hosts counted in.
  std::int64_t Distinct() const;
  // True when `host` has no entry (its count is 0).
  bool IsNew(std::string_view host) const;

  // Read-outs: CurrTotal, HistoricMax, and the sum of the per-host counts.
  std::int64_t CurrTot() const;
  std::int64_t HighestCount() const;
  std::int64_t Tot() const;
  // {"currTot":N,"historicMax":N,"clients":{"host":N,...}}, hosts in byte
  // order, escaped for JSON (invalid UTF-8 becomes U+FFFD).
  std::string AsJSON() const;

  mutable std::shared_mutex mu;
  std::int64_t CurrTotal = 0;
  std::int64_t HistoricMax = 0;
  std::map<std::string, std::int64_t> Clients;
};

}  // namespace lark::clientmapper
