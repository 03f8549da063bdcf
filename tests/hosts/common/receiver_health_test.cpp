/*
 * Tests ReceiverStatusText, which builds one status line from a ReceiverHealth, and PairFault,
 * which judges the pair part alone. Each case starts from Healthy() and changes a few fields. The
 * expected texts show the parts joined by "; " in a fixed order: receiving or the reason it is
 * not, any NACK reason, the station output, waiting lines, then the pair node.
 */
#include "hosts/common/receiver_health.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "hosts/common/healthy_receiver.hpp"

namespace talvero {
namespace {

TEST(ReceiverStatusText, SaysEveryFaultAndIsQuietWhenAllIsWell) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas capture nothing.
    void (*change)(ReceiverHealth&);
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"all well", [](ReceiverHealth&) {},
       "Receiving alarms on port 33665; station output Serial Port COM1 up"},
      {"a busy port",
       [](ReceiverHealth& h) { h.notReceiving = "port 33665 busy, trying again every 5 s"; },
       "Not receiving alarms: port 33665 busy, trying again every 5 s; station output Serial "
       "Port COM1 up"},
      {"the output lost", [](ReceiverHealth& h) { h.outputOpen = false; },
       "Receiving alarms on port 33665; station output Serial Port COM1 LOST"},
      {"the monitoring software silent", [](ReceiverHealth& h) { h.outputSilent = true; },
       "Receiving alarms on port 33665; station output Serial Port COM1 SILENT"},
      {"on the backup",
       [](ReceiverHealth& h) {
         h.onBackup = true;
         h.output = "Station connection tcp:10.0.0.9:10002";
       },
       "Receiving alarms on port 33665; station output ON BACKUP Station connection "
       "tcp:10.0.0.9:10002 up"},
      {"one line waiting, just queued",
       [](ReceiverHealth& h) {
         h.linesWaiting = 1;
         // Three seconds is shown as "under a minute".
         h.oldestLineSeconds = 3;
       },
       "Receiving alarms on port 33665; station output Serial Port COM1 up; 1 line waiting "
       "(oldest under a minute)"},
      {"lines waiting for long",
       [](ReceiverHealth& h) {
         h.outputOpen = false;
         h.linesWaiting = 1200;
         // 7559 s is shown as "2 h 5 min": the seconds are dropped, not rounded up.
         h.oldestLineSeconds = 2 * 3600 + 5 * 60 + 59;
       },
       "Receiving alarms on port 33665; station output Serial Port COM1 LOST; 1200 lines "
       "waiting (oldest 2 h 5 min)"},
      {"the active node of a pair",
       [](ReceiverHealth& h) {
         h.pair = ReceiverHealth::Pair{"a", true, true, "a", {{"b", 1}}};
       },
       "Receiving alarms on port 33665; station output Serial Port COM1 up; Node a ACTIVE, "
       "writing to the monitoring software; node b seen 1 s ago"},
      {"the standby, its partner silent",
       [](ReceiverHealth& h) {
         // 75 s is shown as "1 min", and partner a is called SILENT.
         h.pair = ReceiverHealth::Pair{"b", true, false, "a", {{"a", 75}}};
       },
       "Receiving alarms on port 33665; station output Serial Port COM1 up; Node b standby, "
       "node a writes to the monitoring software; node a SILENT FOR 1 min"},
      {"a node whose role is not known yet",
       [](ReceiverHealth& h) {
         h.pair = ReceiverHealth::Pair{"b", false, false, "", {}};
       },
       "Receiving alarms on port 33665; station output Serial Port COM1 up; Node b: ROLE NOT "
       "KNOWN, the lease in the store cannot be read"},
      {"alarms refused",
       [](ReceiverHealth& h) { h.nacking = "the Internal Buffer holds 100000 lines"; },
       "Receiving alarms on port 33665; NEW ALARMS ANSWERED WITH NACK: the Internal Buffer "
       "holds 100000 lines; station output Serial Port COM1 up"},
  };
  for (const Case& c : cases) {
    ReceiverHealth health = Healthy();
    c.change(health);
    EXPECT_EQ(ReceiverStatusText(health), c.expected) << c.what;
  }
}

TEST(PairFault, IsARoleNotKnownOrANodeSilentLongerThanTheLease) {
  // The boundary is between 10 and 11 s since the partner was last seen: 10 is no fault, 11 is.
  EXPECT_FALSE(PairFault({"a", true, true, "a", {{"b", 10}}}));
  EXPECT_TRUE(PairFault({"a", true, true, "a", {{"b", 11}}}));
  EXPECT_TRUE(PairFault({"a", false, false, "", {}}));
  // A known role with no partner seen at all is not a fault.
  EXPECT_FALSE(PairFault({"b", true, false, "a", {}}));
}

TEST(ReceiverStatusText, AWaitingLineChangesTheStatusOncePerMinuteNotEverySecond) {
  ReceiverHealth health = Healthy();
  health.linesWaiting = 2;
  // Age is shown in whole minutes, so 61 and 119 s give the same text and 120 s changes it.
  health.oldestLineSeconds = 61;
  const std::string first = ReceiverStatusText(health);
  health.oldestLineSeconds = 119;
  EXPECT_EQ(ReceiverStatusText(health), first);
  health.oldestLineSeconds = 120;
  EXPECT_NE(ReceiverStatusText(health), first);
}

}  // namespace
}  // namespace talvero
