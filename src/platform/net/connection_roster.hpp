#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/runtime_metrics.hpp"

namespace talvero {

// How many unit connections may be open: the descriptor limit less a reserve
// for what must always open (the station outputs, the journal, the logs, the
// database, metrics and pages), and a share of that per source address so one
// host cannot take every place.
struct UnitConnectionLimits {
  static constexpr uint64_t kMinReserve = 64;

  size_t total = 0;
  size_t perSource = 0;

  // Keeps max(kMinReserve, an eighth of the limit) free; at least one
  // connection, and a quarter of them per address.
  static UnitConnectionLimits ForOpenFiles(uint64_t openFileLimit);
};

// The open unit connections, when each was last heard, and which one must go
// to make room or for sending nothing valid. A connection that has sent a valid
// frame is kept however long it is quiet (units keep them open between
// reports); at a cap, one that never has goes first, then the one heard least
// recently. Pure logic: the caller supplies the time.
class ConnectionRoster {
 public:
  using Id = uint64_t;
  using Time = std::chrono::steady_clock::time_point;

  struct Eviction {
    Id id;
    ConnectionShed reason;
  };

  ConnectionRoster(UnitConnectionLimits limits, std::chrono::milliseconds idleLimit)
      : limits_(limits), idleLimit_(idleLimit) {}

  // The connection to close so that a new one from this address fits; nothing
  // while there is room. Call before Add.
  std::optional<Eviction> MakeRoom(const std::string& address) const;
  void Add(Id id, const std::string& address, Time now);
  // A valid frame came on the connection.
  void Heard(Id id, Time now);
  void Remove(Id id);
  // Connections that have sent no valid frame since idleLimit after they were accepted.
  std::vector<Id> Idle(Time now) const;
  size_t Size() const { return entries_.size(); }
  const UnitConnectionLimits& Limits() const { return limits_; }
  std::chrono::milliseconds IdleLimit() const { return idleLimit_; }

 private:
  // Ordered so that the first one is the one to close first.
  using Rank = std::tuple<bool, Time, Id>;  // heard, last heard (or accepted), id
  struct Entry {
    std::string address;
    Rank rank;
  };

  UnitConnectionLimits limits_;
  std::chrono::milliseconds idleLimit_;
  std::map<Id, Entry> entries_;
  std::set<Rank> ranks_;
  std::map<std::string, std::set<Rank>> bySource_;
};

}  // namespace talvero
