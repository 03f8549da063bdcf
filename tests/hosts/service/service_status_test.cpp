/*
 * Tests ServiceStatusText, which folds a ServiceHealth into one status line. The line names the
 * alarm port, or the reason alarms are not received, then any NACK notice, then the station output
 * with an ON BACKUP prefix and an up, LOST or SILENT state, then how many lines wait and how old
 * the oldest is. Each case starts from a healthy state and changes one or two fields.
 */
#include "hosts/service/service_status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero {
namespace {

// Port listening, output named and open, nothing waiting: the baseline every case alters.
ServiceHealth Healthy() {
  ServiceHealth health;
  health.port = 33665;
  health.output = "Serial Port COM1";
  health.outputOpen = true;
  return health;
}

// notReceiving replaces the "Receiving alarms on port N" part with its own reason. nacking goes
// between the port part and the output.
TEST(ServiceStatusText, SaysEveryFaultAndIsQuietWhenAllIsWell) {
  struct Case {
    const char* what;
    void (*change)(ServiceHealth&);
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"all well", [](ServiceHealth&) {},
       "Receiving alarms on port 33665; station output Serial Port COM1 up"},
      {"a busy port",
       [](ServiceHealth& h) { h.notReceiving = "port 33665 busy, trying again every 5 s"; },
       "Not receiving alarms: port 33665 busy, trying again every 5 s; station output Serial "
       "Port COM1 up"},
      {"the output lost", [](ServiceHealth& h) { h.outputOpen = false; },
       "Receiving alarms on port 33665; station output Serial Port COM1 LOST"},
      {"the monitoring software silent", [](ServiceHealth& h) { h.outputSilent = true; },
       "Receiving alarms on port 33665; station output Serial Port COM1 SILENT"},
      {"on the backup",
       [](ServiceHealth& h) {
         h.onBackup = true;
         h.output = "Station connection tcp:10.0.0.9:10002";
       },
       "Receiving alarms on port 33665; station output ON BACKUP Station connection "
       "tcp:10.0.0.9:10002 up"},
      {"one line waiting, just queued",
       [](ServiceHealth& h) {
         // Any age under 60 s reads "under a minute"; one line is singular.
         h.linesWaiting = 1;
         h.oldestLineSeconds = 3;
       },
       "Receiving alarms on port 33665; station output Serial Port COM1 up; 1 line waiting "
       "(oldest under a minute)"},
      {"lines waiting for long",
       [](ServiceHealth& h) {
         h.outputOpen = false;
         h.linesWaiting = 1200;
         // 7559 s reads "2 h 5 min": the remaining 59 s are dropped, not rounded.
         h.oldestLineSeconds = 2 * 3600 + 5 * 60 + 59;
       },
       "Receiving alarms on port 33665; station output Serial Port COM1 LOST; 1200 lines "
       "waiting (oldest 2 h 5 min)"},
      {"alarms refused",
       [](ServiceHealth& h) { h.nacking = "the Internal Buffer holds 100000 lines"; },
       "Receiving alarms on port 33665; NEW ALARMS ANSWERED WITH NACK: the Internal Buffer "
       "holds 100000 lines; station output Serial Port COM1 up"},
  };
  for (const Case& c : cases) {
    ServiceHealth health = Healthy();
    c.change(health);
    EXPECT_EQ(ServiceStatusText(health), c.expected) << c.what;
  }
}

// Ages 61 s and 119 s both fall in the same minute and give the same text; 120 s moves to the next
// minute and changes it.
TEST(ServiceStatusText, AWaitingLineChangesTheStatusOncePerMinuteNotEverySecond) {
  ServiceHealth health = Healthy();
  health.linesWaiting = 2;
  health.oldestLineSeconds = 61;
  const std::string first = ServiceStatusText(health);
  health.oldestLineSeconds = 119;
  EXPECT_EQ(ServiceStatusText(health), first);
  health.oldestLineSeconds = 120;
  EXPECT_NE(ServiceStatusText(health), first);
}

}  // namespace
}  // namespace talvero
