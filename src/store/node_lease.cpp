/*
 * Turns lease renewal readings and clock ticks into role changes for one receiver of a pair, each
 * with a reason for the log. Renewed makes the receiver active when a renewal that came back in
 * time holds the lease, and it sets the write deadline. Tick and a lease held elsewhere move it
 * back to standby through StandBy, which clears that deadline.
 */
#include "store/node_lease.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace talvero {
namespace {

std::string Seconds(double seconds) {
  // Negative spans show as 0 s and fractions are cut, so 2.9 gives "2 s".
  return fmt::format("{} s", static_cast<int64_t>(std::max(0.0, seconds)));
}

// Why this receiver took the lease, as the reading tells it.
std::string TakenBecause(const LeaseReading& reading, const std::string& node) {
  if (reading.editedByHand) {
    return fmt::format(
        "the lease row of {} expired too far ahead for a receiver to have written it (edited by "
        "hand?), taken over",
        reading.formerHolder.empty() ? "nobody" : "node " + reading.formerHolder);
  }
  if (reading.formerHolder.empty()) {
    return "no node held the lease";
  }
  if (reading.formerHolder == node) {
    return "this node held the lease before";
  }
  const auto former =
      std::find_if(reading.nodes.begin(), reading.nodes.end(),
                   [&](const NodeSeen& seen) { return seen.node == reading.formerHolder; });
  if (former == reading.nodes.end()) {
    return fmt::format("node {} left the lease", reading.formerHolder);
  }
  return fmt::format("node {} silent for {}", reading.formerHolder, Seconds(former->silentSeconds));
}

}  // namespace

std::optional<RoleChange> NodeLease::Renewed(const LeaseReading& reading, int64_t startedMs,
                                             int64_t nowMs) {
  const bool first = !known_;
  known_ = true;
  lastFailure_.clear();
  if (!reading.held) {
    if (active_) {
      return StandBy(fmt::format("node {} holds the lease", reading.holder));
    }
    if (first) {
      return RoleChange{false, fmt::format("node {} holds the lease", reading.holder)};
    }
    return std::nullopt;
  }
  // Set even when the renewal came back too late, so Tick measures the silence from this renewal.
  lastRenewedMs_ = startedMs;
  // A renewal started at 1000 ms allows writing until 1000 + 10000 - 2000 = 9000 ms; if it comes
  // back at 9500 ms, nothing changes.
  const int64_t until = startedMs + (kLeaseTime - kFenceMargin).count();
  // Back too late to write on: the next renewal that comes back in time will do.
  if (nowMs >= until) {
    return std::nullopt;
  }
  writeUntilMs_ = until;
  if (active_) {
    return std::nullopt;
  }
  active_ = true;
  return RoleChange{true, TakenBecause(reading, node_)};
}

std::optional<RoleChange> NodeLease::Tick(int64_t nowMs) {
  // There is nothing to fence while on standby or before the deadline has passed.
  if (!active_ || !writeUntilMs_ || nowMs < *writeUntilMs_) {
    return std::nullopt;
  }
  const int64_t sinceMs = lastRenewedMs_ ? nowMs - *lastRenewedMs_ : 0;
  return StandBy(fmt::format("its lease was not renewed for {}{}", Seconds(sinceMs / 1000.0),
                             lastFailure_.empty() ? "" : " (" + lastFailure_ + ")"));
}

std::optional<RoleChange> NodeLease::StandBy(std::string why) {
  active_ = false;
  writeUntilMs_.reset();
  return RoleChange{false, std::move(why)};
}

}  // namespace talvero
