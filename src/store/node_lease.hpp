#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvero {

// A receiver of the pair and when it last renewed, as the store saw it.
struct NodeSeen {
  std::string node;
  int64_t seenAtSeconds = 0;  // Unix time, by the database's clock
  double silentSeconds = 0;   // between then and the database's now
};

// What one renewal of the lease found, in one transaction.
struct LeaseReading {
  bool held = false;            // this receiver holds the lease now
  std::string holder;           // the node that holds it now
  std::string formerHolder;     // the node that held it before this renewal
  double heldForSeconds = 0;    // how long the holder has held it
  bool editedByHand = false;    // the row expired far beyond what a receiver writes
  std::vector<NodeSeen> nodes;  // every node of the pair, this one included
};

// A change of this receiver's role.
struct RoleChange {
  bool active = false;
  std::string why;  // for the Imp_msg line
};

// Which receiver of a pair writes to the monitoring software. The lease is a
// row of the store renewed every kRenewPeriod with an expiry kLeaseTime ahead
// by the database's clock; another node takes it only once it has expired.
//
// Fencing: a renewal that started at S sets the expiry at the database's now,
// which comes after S, plus kLeaseTime; so the lease cannot expire before
// S + kLeaseTime on this machine's monotonic clock. The holder writes only
// until S + kLeaseTime - kFenceMargin, measured from the start of its last
// renewal that succeeded: one that cannot renew stops writing before any
// other node may start. The margin covers a line already on its way.
//
// Pure logic on the monotonic clock (milliseconds), tested without a database.
class NodeLease {
 public:
  static constexpr std::chrono::milliseconds kRenewPeriod{2000};
  static constexpr std::chrono::milliseconds kLeaseTime{10000};
  static constexpr std::chrono::milliseconds kFenceMargin{2000};

  explicit NodeLease(std::string node) : node_(std::move(node)) {}

  const std::string& Node() const { return node_; }
  bool Active() const { return active_; }
  // A renewal has come back: the role is known.
  bool Known() const { return known_; }
  // Until when this receiver may write (monotonic ms); nothing while standby.
  std::optional<int64_t> WriteUntilMs() const { return writeUntilMs_; }
  // When the last renewal succeeded (monotonic ms); nothing before the first.
  std::optional<int64_t> LastRenewedMs() const { return lastRenewedMs_; }

  // A renewal that started at startedMs came back at nowMs with what it found.
  std::optional<RoleChange> Renewed(const LeaseReading& reading, int64_t startedMs, int64_t nowMs);
  // A renewal failed: nothing changes at once; Tick fences once the time is up.
  void RenewalFailed(const std::string& failure) { lastFailure_ = failure; }
  // Called often (at least every second): ends the writing of an active
  // receiver whose time is up.
  std::optional<RoleChange> Tick(int64_t nowMs);

 private:
  std::optional<RoleChange> StandBy(std::string why);

  const std::string node_;
  bool known_ = false;
  bool active_ = false;
  std::optional<int64_t> writeUntilMs_;
  std::optional<int64_t> lastRenewedMs_;
  std::string lastFailure_;
};

}  // namespace talvero
