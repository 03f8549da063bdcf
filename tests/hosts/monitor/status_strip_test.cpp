/*
 * Checks the status strip that StatusStrip::Update builds from a ReceiverHealth snapshot and the
 * current time. The result is JSON holding an alert title and one part per concern, each with its
 * text, a fault flag and, for faults, the time it began. The strip keeps state between calls, so
 * tests call Update in time order on one instance.
 */
#include "hosts/monitor/status_strip.hpp"

#include <gtest/gtest.h>

#include "base/date_time.hpp"
#include "hosts/common/healthy_receiver.hpp"

namespace talvero {
namespace {

// Every test uses the same day, so only the time of day varies.
TDateTime At(int hour, int minute, int second) {
  return *EncodeDateTime({2026, 12, 13, hour, minute, second, 0});
}

TEST(StatusStrip, AllWellIsQuiet) {
  StatusStrip strip;
  // With nothing wrong, the alert is empty and the three parts carry no "since" time.
  const auto shown = strip.Update(Healthy(), At(8, 0, 0));
  EXPECT_EQ(shown["alert"], "");
  EXPECT_EQ(shown["parts"], nlohmann::json::parse(R"([
              {"key": "receiving", "text": "Receiving alarms on port 33665", "fault": false},
              {"key": "output", "text": "Station output Serial Port COM1 up", "fault": false},
              {"key": "lines", "text": "Lines for the monitoring software: no lines waiting", "fault": false}
            ])"));
}

// A fault keeps the time it began while it lasts, whatever else changes, and
// a new one starts afresh.
TEST(StatusStrip, AFaultKeepsTheTimeItBeganUntilItIsOver) {
  StatusStrip strip;
  ReceiverHealth health = Healthy();
  health.outputOpen = false;
  // The output fault begins here at 14:02:11, as closed rather than silent.
  strip.Update(health, At(14, 2, 11));
  health.outputSilent = true;
  health.outputOpen = true;
  health.linesWaiting = 3;
  // 75 s is shown as "oldest 1 min", so the age is cut to whole minutes rather than rounded.
  health.oldestLineSeconds = 75;
  auto shown = strip.Update(health, At(14, 5, 0));
  EXPECT_EQ(shown["alert"], "Station output Serial Port COM1 SILENT");
  // The fault changed from closed to silent, yet its since time stays 14:02:11 because part 1
  // never stopped being a fault.
  EXPECT_EQ(shown["parts"][1]["since"], "2026.12.13 14:02:11");
  EXPECT_EQ(shown["parts"][2]["text"],
            "Lines for the monitoring software: 3 lines waiting (oldest 1 min)");

  health.outputSilent = false;
  EXPECT_FALSE(strip.Update(health, At(14, 6, 0))["parts"][1]["fault"]);
  health.outputOpen = false;
  // Part 1 was clear at 14:06, so the new fault takes the current time rather than the old start.
  EXPECT_EQ(strip.Update(health, At(14, 7, 0))["parts"][1]["since"], "2026.12.13 14:07:00");
}

TEST(StatusStrip, EveryFaultIsMarkedAndTheFirstLeadsTheTitle) {
  StatusStrip strip;
  ReceiverHealth health = Healthy();
  health.notReceiving = "port 33665 busy, trying again every 5 s";
  health.onBackup = true;
  health.output = "Station connection tcp:10.0.0.9:10002";
  health.nacking = "the Internal Buffer holds 100000 lines";
  const auto shown = strip.Update(health, At(9, 0, 0));
  EXPECT_EQ(shown["alert"], "NOT RECEIVING ALARMS: port 33665 busy, trying again every 5 s");
  // Setting nacking adds a fourth part that a healthy strip does not show.
  ASSERT_EQ(shown["parts"].size(), 4u);
  EXPECT_EQ(shown["parts"][1]["text"],
            "Station output ON BACKUP Station connection tcp:10.0.0.9:10002 up");
  EXPECT_EQ(shown["parts"][3]["text"],
            "NEW ALARMS ANSWERED WITH NACK: the Internal Buffer holds 100000 lines");
  // Part 2, the lines, is not faulty here. Every other part shares the update time as its start.
  for (const size_t i : {0, 1, 3}) {
    EXPECT_TRUE(shown["parts"][i]["fault"]) << i;
    EXPECT_EQ(shown["parts"][i]["since"], "2026.12.13 09:00:00") << i;
  }
}

}  // namespace
}  // namespace talvero
