#include "platform/net/connection_roster.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace talvero {
namespace {

using namespace std::chrono_literals;
using Id = ConnectionRoster::Id;

const ConnectionRoster::Time kStart{};

TEST(UnitConnectionLimits, KeepAReserveOfDescriptorsFreeAndAQuarterPerAddress) {
  struct Case {
    uint64_t openFiles;
    size_t total;
    size_t perSource;
  };
  for (const Case& c : {Case{256, 192, 48}, Case{1024, 896, 224}, Case{65536, 57344, 14336},
                        Case{64, 1, 1}, Case{10, 1, 1}}) {
    SCOPED_TRACE(c.openFiles);
    const auto limits = UnitConnectionLimits::ForOpenFiles(c.openFiles);
    EXPECT_EQ(limits.total, c.total);
    EXPECT_EQ(limits.perSource, c.perSource);
  }
}

class Roster : public ::testing::Test {
 protected:
  ConnectionRoster roster_{UnitConnectionLimits{4, 2}, 60s};
};

TEST_F(Roster, HasRoomBelowBothCaps) {
  roster_.Add(1, "10.0.0.1", kStart);
  roster_.Add(2, "10.0.0.2", kStart);
  roster_.Add(3, "10.0.0.3", kStart);
  EXPECT_EQ(roster_.MakeRoom("10.0.0.1"), std::nullopt);
  EXPECT_EQ(roster_.MakeRoom("10.0.0.4"), std::nullopt);
}

// At a cap, a connection that never sent a valid frame goes before any unit's,
// the oldest first; among units, the one heard least recently.
TEST_F(Roster, AtTheCapClosesTheNeverHeardOldestThenTheLeastRecentlyHeard) {
  roster_.Add(1, "10.0.0.1", kStart);
  roster_.Add(2, "10.0.0.2", kStart + 1s);
  roster_.Add(3, "10.0.0.3", kStart + 2s);
  roster_.Add(4, "10.0.0.4", kStart + 3s);
  roster_.Heard(1, kStart + 10s);
  roster_.Heard(2, kStart + 5s);
  roster_.Heard(4, kStart + 20s);

  auto eviction = roster_.MakeRoom("10.0.0.9");
  ASSERT_TRUE(eviction);
  EXPECT_EQ(eviction->id, 3u);  // never heard, though accepted last but one
  EXPECT_EQ(eviction->reason, ConnectionShed::Cap);
  roster_.Remove(3);
  roster_.Add(5, "10.0.0.9", kStart + 30s);
  roster_.Heard(5, kStart + 30s);

  eviction = roster_.MakeRoom("10.0.0.9");
  ASSERT_TRUE(eviction);
  EXPECT_EQ(eviction->id, 2u);  // heard at 5 s, before 1 at 10 s
  EXPECT_EQ(eviction->reason, ConnectionShed::Cap);
}

// One address at its share gives up its own connection, not another host's.
TEST_F(Roster, AnAddressAtItsShareMakesRoomFromItsOwnConnections) {
  roster_.Add(1, "10.0.0.1", kStart);
  roster_.Add(2, "10.0.0.2", kStart + 1s);
  roster_.Add(3, "10.0.0.2", kStart + 2s);
  roster_.Heard(2, kStart + 3s);
  const auto eviction = roster_.MakeRoom("10.0.0.2");
  ASSERT_TRUE(eviction);
  EXPECT_EQ(eviction->id, 3u);
  EXPECT_EQ(eviction->reason, ConnectionShed::Source);
  // Removed, its address has room again.
  roster_.Remove(3);
  EXPECT_EQ(roster_.MakeRoom("10.0.0.2"), std::nullopt);
}

TEST_F(Roster, IdleAreOnlyTheConnectionsThatSentNoValidFrameInTheLimit) {
  roster_.Add(1, "10.0.0.1", kStart);
  roster_.Add(2, "10.0.0.2", kStart + 10s);
  roster_.Add(3, "10.0.0.3", kStart + 20s);
  roster_.Heard(1, kStart + 1s);  // a unit: kept however quiet afterwards
  EXPECT_EQ(roster_.Idle(kStart + 69s), std::vector<Id>{});
  EXPECT_EQ(roster_.Idle(kStart + 70s), std::vector<Id>{2});
  EXPECT_EQ(roster_.Idle(kStart + 1h), (std::vector<Id>{2, 3}));
  roster_.Remove(2);
  EXPECT_EQ(roster_.Idle(kStart + 1h), std::vector<Id>{3});
  EXPECT_EQ(roster_.Size(), 2u);
}

// A frame that arrives on a connection already closed is nothing to the roster.
TEST_F(Roster, IgnoresConnectionsItDoesNotHold) {
  roster_.Heard(7, kStart);
  roster_.Remove(7);
  EXPECT_EQ(roster_.Size(), 0u);
  EXPECT_EQ(roster_.MakeRoom("10.0.0.1"), std::nullopt);
}

}  // namespace
}  // namespace talvero
