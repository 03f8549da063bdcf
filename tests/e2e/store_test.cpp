// The real talvero --service with --store on a PostgreSQL of the test's own:
// the database stopped in the middle of an alarm storm, and the first start
// of a home that has lines waiting and units known.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/alarm_storm.hpp"
#include "e2e/store_fixture.hpp"
#include "support/postgres_server.hpp"

namespace talvero::e2e {
namespace {

using testing::PostgresServer;
using testing::ReadFile;
using testing::WriteFile;

class Store : public StoreFixture {
 protected:
  // The receiver of the home's nth start listens (its logs hold the earlier starts too).
  bool ListensForTheTime(size_t nth) const {
    return Count(ServiceAllMsgLog(Home()), "Server Listen UDP Port " + std::to_string(port_)) >=
           nth;
  }
};

// PostgreSQL stopped for seconds while units send as fast as they are
// answered (12,000 alarms from 40 units): their alarms get Nacks meanwhile, and every alarm that
// got an Ack was in the database: the receiver killed at the end leaves each one either delivered
// or waiting in the store, and the next start delivers the rest.
TEST_F(Store, ADatabaseStoppedMidStormLosesNoAcknowledgedAlarm) {
  PostgresServer db;
  // Enough that the storm goes on well past the moment the database stops.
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
  db.Stop();
  ASSERT_TRUE(WaitUntil([&] { return ImpMsgLog().find("!! STORE LOST") != std::string::npos; }))
      << ImpMsgLog();
  // Nothing is acknowledged while the database is away; the units are
  // answered all the same (with Nacks), and so is a ping.
  const size_t whenLost = storm.Acknowledged();
  ASSERT_LT(whenLost, kAlarms) << "the storm ended before the database stopped";
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(storm.Acknowledged(), whenLost);
  {
    UnitSocket unit(UnitSocket::Kind::Udp, port_);
    unit.Send(Frame(35, 1, 0x0100, ""));
    const auto answer = unit.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[0], 1);
  }
  const std::string metrics = HttpGet(metricsPort, "/metrics");
  const size_t nacks = metrics.find("talvero_answers_sent_total{answer=\"nack\"} ");
  std::printf(
      "[ figures  ] %zu of %zu alarms acknowledged when the store was lost; %s Nacks in 4 s\n",
      whenLost, kAlarms,
      nacks == std::string::npos
          ? "no"
          : metrics.substr(nacks + 42, metrics.find('\n', nacks) - nacks - 42).c_str());
  EXPECT_NE(metrics.find("\ntalvero_store_reachable 0\n"), std::string::npos) << metrics;
  EXPECT_EQ(metrics.find("\ntalvero_store_commit_failures_total 0\n"), std::string::npos);
  EXPECT_EQ(metrics.find("talvero_answers_sent_total{answer=\"nack\"} 0\n"), std::string::npos);

  db.Start();
  ASSERT_TRUE(WaitUntil([&] { return storm.Acknowledged() == kAlarms; }, 60s))
      << storm.Acknowledged() << "\n"
      << ImpMsgLog();
  storm.Stop();
  EXPECT_TRUE(WaitUntil([&] { return ImpMsgLog().find("Store back after") != std::string::npos; }));
  const std::string imp = ImpMsgLog();
  EXPECT_EQ(Count(imp, "!! STORE LOST"), 1u) << imp;
  EXPECT_EQ(Count(imp, "Store back after"), 1u) << imp;

  // The machine's end, with lines still waiting for the slow station.
  receiver->Signal(SIGKILL);
  receiver->WaitExit();
  station->Signal(SIGKILL);
  station->WaitExit();
  const std::vector<std::string> acknowledged = storm.AcknowledgedLines();
  ASSERT_EQ(acknowledged.size(), kAlarms);
  ExpectDeliveredOrWaiting(acknowledged, Seen("station.txt"),
                           db.Sql("SELECT line FROM talvero_station_line ORDER BY id"));

  // The next start sends what waits in the store, each unit's lines in order.
  ExpectTheNextStartDeliversTheRest(db.ConnInfo(), stationPort, acknowledged, kUnits,
                                    kEventsPerUnit);
}

// A home that ran without a store hands its waiting lines and its units to
// the store at the first start with one, says so, and never again.
TEST_F(Store, TheFirstStartWithAStoreTakesOverTheHomesLinesAndUnitsOnce) {
  // Without a store, and with no monitoring software: two alarms wait in the
  // journal, and units 0012 and 0013 are in Talvero.db.
  {
    auto receiver = StartReceiver({"--station", Station(FreePort())}, "without.txt");
    ASSERT_TRUE(WaitUntil([&] { return ListensForTheTime(1); }, 20s));
    for (const auto& [unit, zone] : {std::pair{0x0012, "001"}, std::pair{0x0013, "002"}}) {
      UnitSocket socket(UnitSocket::Kind::Udp, port_);
      socket.Send(AlarmEvent(static_cast<uint16_t>(unit), "1234", std::string("113001") + zone));
      const auto answer = socket.Receive();
      ASSERT_TRUE(answer);
      ASSERT_EQ((*answer)[0], 1);
    }
    receiver->Signal(SIGTERM);
    ASSERT_EQ(receiver->WaitExit(), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(Home() / "Talvero_station.jnl"));
  EXPECT_NE(ImpMsgLog().find("0013 FIRST MSG"), std::string::npos) << ImpMsgLog();

  PostgresServer db;
  const uint16_t stationPort = FreePort();
  auto station = StartStation(stationPort, "station.txt");
  {
    auto receiver =
        StartReceiver({"--store", db.ConnInfo(), "--station", Station(stationPort)}, "with.txt");
    ASSERT_TRUE(WaitUntil([&] { return ListensForTheTime(2); }, 20s))
        << ReadFile(home_.path() / "with.txt");
    EXPECT_TRUE(WaitUntil([&] {
      const std::string seen = Seen("station.txt");
      return seen.find("5077 181234E13001001") != std::string::npos &&
             seen.find("5077 181234E13001002") != std::string::npos;
    })) << Seen("station.txt");
    receiver->Signal(SIGTERM);
    ASSERT_EQ(receiver->WaitExit(), 0);
  }
  std::string imp = ImpMsgLog();
  EXPECT_EQ(Count(imp, "Store: 2 waiting line(s) of Talvero_station.jnl taken over"), 1u) << imp;
  EXPECT_EQ(Count(imp, "Store: 2 unit record(s) of Talvero.db taken over"), 1u) << imp;
  EXPECT_FALSE(std::filesystem::exists(Home() / "Talvero_station.jnl"));
  EXPECT_TRUE(std::filesystem::exists(Home() / "Talvero_station.jnl.imported"));
  EXPECT_EQ(db.Sql("SELECT unit FROM talvero_unit ORDER BY unit"), "18\n19\n");
  EXPECT_EQ(db.Sql("SELECT count(*) FROM talvero_station_line"), "0\n");

  // Units already in the store are no news, and nothing is taken over twice,
  // not even the unit file that is still in the home.
  auto receiver =
      StartReceiver({"--store", db.ConnInfo(), "--station", Station(stationPort)}, "again.txt");
  ASSERT_TRUE(WaitUntil([&] { return ListensForTheTime(3); }, 20s));
  for (const uint16_t unit : {0x0013, 0x0042}) {
    UnitSocket socket(UnitSocket::Kind::Udp, port_);
    socket.Send(Frame(35, 1, unit, ""));
    ASSERT_TRUE(socket.Receive());
  }
  ASSERT_TRUE(WaitUntil([&] { return ImpMsgLog().find("0042 FIRST MSG") != std::string::npos; }));
  receiver->Signal(SIGTERM);
  ASSERT_EQ(receiver->WaitExit(), 0);
  imp = ImpMsgLog();
  EXPECT_EQ(Count(imp, "0013 FIRST MSG"), 1u) << imp;
  EXPECT_EQ(Count(imp, "taken over"), 2u) << imp;
  EXPECT_EQ(Count(Seen("station.txt"), "5077 181234E13001002"), 1u) << Seen("station.txt");
  EXPECT_EQ(db.Sql("SELECT unit FROM talvero_unit ORDER BY unit"), "18\n19\n66\n");
}

}  // namespace
}  // namespace talvero::e2e
