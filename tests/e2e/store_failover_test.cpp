// The real talvero --service with --store on a PostgreSQL primary and its
// synchronous standby, through a connection string that names both: the
// primary dies in the middle of an alarm storm and the standby is promoted.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/alarm_storm.hpp"
#include "e2e/store_fixture.hpp"
#include "support/postgres_server.hpp"

namespace talvero::e2e {
namespace {

using testing::PostgresPair;
using testing::ReadFile;

using StoreFailover = StoreFixture;

// The primary is stopped at once while 40 units send as fast as they are
// answered: no host takes writes, so alarms get Nacks; once the standby is
// promoted the receiver writes there by itself. Every alarm that got an Ack
// was on the standby before it: the receiver killed at the end leaves each
// one delivered or waiting in the promoted store, and the next start
// delivers the rest, each unit's lines in order.
TEST_F(StoreFailover, APromotedStandbyHoldsEveryAcknowledgedAlarm) {
  PostgresPair db;
  constexpr size_t kUnits = 40;
  constexpr int kEventsPerUnit = 300;
  constexpr size_t kAlarms = kUnits * kEventsPerUnit;
  SlowStationStorm run;
  ASSERT_NO_FATAL_FAILURE(StartSlowStationStorm(run, db.ConnInfo(), kUnits, kEventsPerUnit));
  const uint16_t stationPort = run.stationPort;
  const uint16_t metricsPort = run.metricsPort;
  AlarmStorm& storm = *run.storm;
  auto& receiver = run.receiver;
  auto& station = run.station;
  db.Primary().Stop();
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return ImpMsgLog().find("!! STORE LOST") != std::string::npos; }))
      << ImpMsgLog();
  // The standby alone takes no writes: nothing is acknowledged, and the
  // units are answered all the same.
  const size_t whenLost = storm.Acknowledged();
  ASSERT_LT(whenLost, kAlarms) << "the storm ended before the primary stopped";
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(storm.Acknowledged(), whenLost);
  const std::string metrics = HttpGet(metricsPort, "/metrics");
  EXPECT_NE(metrics.find("\ntalvero_store_reachable 0\n"), std::string::npos) << metrics;
  EXPECT_EQ(metrics.find("talvero_answers_sent_total{answer=\"nack\"} 0\n"), std::string::npos);

  db.Standby().Promote();
  const auto promoted = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return storm.Acknowledged() > whenLost; }, 30s)) << ImpMsgLog();
  const auto firstAck = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return storm.Acknowledged() == kAlarms; }, 60s))
      << storm.Acknowledged() << "\n"
      << ImpMsgLog();
  storm.Stop();
  EXPECT_TRUE(WaitUntil([&] { return ImpMsgLog().find("Store back after") != std::string::npos; }));
  const std::string imp = ImpMsgLog();
  EXPECT_EQ(Count(imp, "!! STORE LOST"), 1u) << imp;
  EXPECT_EQ(Count(imp, "Store back after"), 1u) << imp;
  const auto ms = [](auto span) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
  };
  std::printf(
      "[ figures  ] %zu of %zu alarms acknowledged when the primary stopped; first Ack again %lld "
      "ms after the promotion, %lld ms after the stop\n",
      whenLost, kAlarms, ms(firstAck - promoted), ms(firstAck - stopped));

  // The machine's end, with lines still waiting for the slow station.
  receiver->Signal(SIGKILL);
  receiver->WaitExit();
  station->Signal(SIGKILL);
  station->WaitExit();
  const std::vector<std::string> acknowledged = storm.AcknowledgedLines();
  ASSERT_EQ(acknowledged.size(), kAlarms);
  const std::string delivered = Seen("station.txt");
  AlarmStorm::ExpectEachUnitInOrder(delivered, 1, kUnits, kEventsPerUnit);
  ExpectDeliveredOrWaiting(acknowledged, delivered,
                           db.Standby().Sql("SELECT line FROM talvero_station_line ORDER BY id"));

  // The next start finds the promoted store through the same string.
  ExpectTheNextStartDeliversTheRest(db.ConnInfo(), stationPort, acknowledged, kUnits,
                                    kEventsPerUnit);
}

}  // namespace
}  // namespace talvero::e2e
