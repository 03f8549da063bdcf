// Who of a pair writes to the monitoring software, on the monotonic clock:
// taking the lease, keeping it, and stopping before another node may start.
#include "store/node_lease.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace talvero {
namespace {

constexpr int64_t kRenew = NodeLease::kRenewPeriod.count();
constexpr int64_t kLease = NodeLease::kLeaseTime.count();
constexpr int64_t kMargin = NodeLease::kFenceMargin.count();

LeaseReading Held(std::string former = "a") {
  LeaseReading reading;
  reading.held = true;
  reading.holder = std::string(1, 'a');
  reading.formerHolder = std::move(former);
  return reading;
}

LeaseReading HeldBy(const std::string& holder) {
  LeaseReading reading;
  reading.holder = holder;
  reading.formerHolder = holder;
  return reading;
}

TEST(NodeLease, TheFirstRenewalTellsTheRoleAndWhy) {
  struct Case {
    const char* name;
    LeaseReading reading;
    bool active;
    std::string why;
  };
  LeaseReading silentB = Held("b");
  silentB.nodes = {{"a", 0, 0.0}, {"b", 0, 11.7}};
  LeaseReading edited = Held("x");
  edited.editedByHand = true;
  LeaseReading leftB = Held("b");
  const Case cases[] = {
      {"a lease nobody held", Held(""), true, "no node held the lease"},
      {"its own lease of a former run", Held("a"), true, "this node held the lease before"},
      {"the other node silent", silentB, true, "node b silent for 11 s"},
      {"a node no longer in the store", leftB, true, "node b left the lease"},
      {"a row edited by hand", edited, true, "edited by hand"},
      {"held by the other node", HeldBy("b"), false, "node b holds the lease"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeLease lease("a");
    EXPECT_FALSE(lease.Known());
    const std::optional<RoleChange> change = lease.Renewed(c.reading, 1000, 1050);
    ASSERT_TRUE(change);
    EXPECT_TRUE(lease.Known());
    EXPECT_EQ(change->active, c.active);
    EXPECT_EQ(lease.Active(), c.active);
    EXPECT_NE(change->why.find(c.why), std::string::npos) << change->why;
  }
}

// However the renewals go, the writing stops before the lease taken at the
// start of the last renewal that worked can expire, by the margin.
TEST(NodeLease, AnActiveNodeWritesOnlyWithinItsLastRenewalsLease) {
  NodeLease lease("a");
  ASSERT_TRUE(lease.Renewed(Held(""), 0, 30));
  EXPECT_EQ(lease.WriteUntilMs(), kLease - kMargin);
  // Renewals that work move the end along and change nothing else.
  for (int64_t started = kRenew; started <= 5 * kRenew; started += kRenew) {
    EXPECT_FALSE(lease.Tick(started));
    EXPECT_FALSE(lease.Renewed(Held(), started, started + 40));
    EXPECT_EQ(lease.WriteUntilMs(), started + kLease - kMargin);
  }
  const int64_t lastStart = 5 * kRenew;
  // Then the database is out of reach: still active until the end, not after.
  lease.RenewalFailed("server closed the connection unexpectedly");
  EXPECT_FALSE(lease.Tick(lastStart + kLease - kMargin - 1));
  EXPECT_TRUE(lease.Active());
  const std::optional<RoleChange> change = lease.Tick(lastStart + kLease - kMargin);
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->active);
  EXPECT_FALSE(lease.Active());
  EXPECT_FALSE(lease.WriteUntilMs());
  EXPECT_EQ(change->why,
            "its lease was not renewed for 8 s (server closed the connection unexpectedly)");
  EXPECT_LT(lastStart + kLease - kMargin, lastStart + kLease);
  // Told once.
  EXPECT_FALSE(lease.Tick(lastStart + kLease));
  // A renewal that works again makes it active again.
  const std::optional<RoleChange> back = lease.Renewed(Held(), 30'000, 30'020);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->active);
}

TEST(NodeLease, ARenewalBackTooLateToWriteOnDoesNotMakeANodeActive) {
  NodeLease lease("a");
  EXPECT_FALSE(lease.Renewed(Held(""), 0, kLease - kMargin));
  EXPECT_FALSE(lease.Active());
  EXPECT_TRUE(lease.Known());
  // Nor does it stretch an active node's time.
  ASSERT_TRUE(lease.Renewed(Held(), 20'000, 20'010));
  EXPECT_FALSE(lease.Renewed(Held(), 21'000, 21'000 + kLease));
  EXPECT_EQ(lease.WriteUntilMs(), 20'000 + kLease - kMargin);
}

TEST(NodeLease, AnActiveNodeThatFindsTheLeaseTakenStandsByAtOnce) {
  NodeLease lease("a");
  ASSERT_TRUE(lease.Renewed(Held(""), 0, 10));
  const std::optional<RoleChange> change = lease.Renewed(HeldBy("b"), kRenew, kRenew + 10);
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->active);
  EXPECT_EQ(change->why, "node b holds the lease");
  EXPECT_FALSE(lease.WriteUntilMs());
  // A standby finding the same again is no news.
  EXPECT_FALSE(lease.Renewed(HeldBy("b"), 2 * kRenew, 2 * kRenew + 10));
  EXPECT_FALSE(lease.Tick(100 * kRenew));
}

}  // namespace
}  // namespace talvero
