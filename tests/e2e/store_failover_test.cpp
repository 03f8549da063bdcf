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
#include "e2e/tcp_station_fixture.hpp"
#include "support/postgres_server.hpp"

namespace talvero::e2e {
namespace {

using testing::PostgresPair;
using testing::ReadFile;

class StoreFailover : public TcpStationFixture {
 protected:
  std::unique_ptr<Receiver> StartReceiver(const std::vector<std::string>& options,
                                          const std::string& output) {
    std::vector<std::string> args{"--service", "--home", Home().string(), "--dev-dir",
                                  (home_.path() / "dev").string()};
    args.insert(args.end(), options.begin(), options.end());
    return std::make_unique<Receiver>(args, home_.path() / output);
  }

  // Each unit's lines in the text come in the order of their zones.
  void ExpectEachUnitInOrder(const std::string& text, size_t units, int eventsPerUnit) const {
    for (uint16_t unit = 1; unit <= units; ++unit) {
      size_t last = 0;
      for (int zone = 1; zone <= eventsPerUnit; ++zone) {
        const size_t at = text.find(AlarmStorm::Line(unit, zone));
        if (at != std::string::npos) {
          EXPECT_GE(at, last) << AlarmStorm::Line(unit, zone);
          last = at;
        }
      }
    }
  }
};

// The primary is stopped at once while 40 units send as fast as they are
// answered: no host takes writes, so alarms get Nacks; once the standby is
// promoted the receiver writes there by itself. Every alarm that got an Ack
// was on the standby before it: the receiver killed at the end leaves each
// one delivered or waiting in the promoted store, and the next start
// delivers the rest, each unit's lines in order.
TEST_F(StoreFailover, APromotedStandbyHoldsEveryAcknowledgedAlarm) {
  PostgresPair db;
  constexpr size_t kUnits = 40;
  constexpr int kEventsPerUnit = 100;
  constexpr size_t kAlarms = kUnits * kEventsPerUnit;
  const uint16_t stationPort = FreePort();
  const uint16_t metricsPort = FreePort();
  // At the pace of a 9600-baud line, so lines wait in the store.
  auto station = StartStation(stationPort, "station.txt", {"--baud", "9600"});
  auto receiver = StartReceiver({"--store", db.ConnInfo(), "--station", Station(stationPort),
                                 "--metrics", "127.0.0.1:" + std::to_string(metricsPort)},
                                "receiver.txt");
  ASSERT_TRUE(WaitUntil([&] { return ServiceListensOnBoth(Home(), port_); }, 20s))
      << ReadFile(home_.path() / "receiver.txt");

  AlarmStorm storm(port_, kUnits, kEventsPerUnit);
  ASSERT_TRUE(storm.Start(10s));
  ASSERT_TRUE(WaitUntil([&] { return storm.Acknowledged() >= kAlarms / 10; }, 30s));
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
  ExpectEachUnitInOrder(delivered, kUnits, kEventsPerUnit);
  const std::string waiting = db.Standby().Sql("SELECT line FROM talvero_station_line ORDER BY id");
  size_t inStore = 0;
  for (const std::string& line : acknowledged) {
    const bool kept = waiting.find(line + "\n") != std::string::npos;
    inStore += kept ? 1 : 0;
    EXPECT_TRUE(kept || delivered.find(line) != std::string::npos) << line;
  }
  EXPECT_GT(inStore, 0u) << "the station took every line before the end: nothing was tested";

  // The next start finds the promoted store through the same string.
  auto fast = StartStation(stationPort, "station-again.txt");
  auto again = StartReceiver({"--store", db.ConnInfo(), "--station", Station(stationPort)},
                             "receiver-again.txt");
  const auto missing = [&] {
    const std::string seen = Seen("station.txt") + Seen("station-again.txt");
    return std::count_if(acknowledged.begin(), acknowledged.end(), [&](const std::string& line) {
      return seen.find(line) == std::string::npos;
    });
  };
  EXPECT_TRUE(WaitUntil([&] { return missing() == 0; }, 30s)) << missing() << " missing";
  ExpectEachUnitInOrder(Seen("station-again.txt"), kUnits, kEventsPerUnit);
  again->Signal(SIGTERM);
  EXPECT_EQ(again->WaitExit(), 0);
}

}  // namespace
}  // namespace talvero::e2e
