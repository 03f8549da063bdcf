#pragma once

// The real talvero --service with --store on a temporary home: the fixture of
// the store's end-to-end tests, and what they check after an alarm storm.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e/alarm_storm.hpp"
#include "e2e/tcp_station_fixture.hpp"

namespace talvero::e2e {

class StoreFixture : public TcpStationFixture {
 protected:
  std::unique_ptr<Receiver> StartReceiver(const std::vector<std::string>& options,
                                          const std::string& output) {
    std::vector<std::string> args{"--service", "--home", Home().string(), "--dev-dir",
                                  (home_.path() / "dev").string()};
    args.insert(args.end(), options.begin(), options.end());
    return std::make_unique<Receiver>(args, home_.path() / output);
  }

  // A storm of units against a receiver on the store whose station takes lines
  // at the pace of a 9600-baud line, so lines wait in the store; running once
  // a tenth of the alarms have been acknowledged.
  struct SlowStationStorm {
    uint16_t stationPort = FreePort();
    uint16_t metricsPort = FreePort();
    std::unique_ptr<Receiver> station;
    std::unique_ptr<Receiver> receiver;
    std::unique_ptr<AlarmStorm> storm;
  };
  void StartSlowStationStorm(SlowStationStorm& run, const std::string& conninfo, size_t units,
                             int eventsPerUnit) {
    run.station = StartStation(run.stationPort, "station.txt", {"--baud", "9600"});
    run.receiver = StartReceiver({"--store", conninfo, "--station", Station(run.stationPort),
                                  "--metrics", "127.0.0.1:" + std::to_string(run.metricsPort)},
                                 "receiver.txt");
    ASSERT_TRUE(WaitUntil([&] { return ServiceListensOnBoth(Home(), port_); }, 20s))
        << testing::ReadFile(home_.path() / "receiver.txt");
    run.storm = std::make_unique<AlarmStorm>(port_, units, eventsPerUnit);
    ASSERT_TRUE(run.storm->Start(10s));
    ASSERT_TRUE(WaitUntil(
        [&] {
          return run.storm->Acknowledged() >= units * static_cast<size_t>(eventsPerUnit) / 10;
        },
        30s));
  }

  // Every acknowledged line was delivered or waits in the store (its lines,
  // one a row); gives how many wait, which must be some for the test to mean
  // anything.
  static size_t ExpectDeliveredOrWaiting(const std::vector<std::string>& acknowledged,
                                         const std::string& delivered, const std::string& waiting) {
    size_t inStore = 0;
    const auto waits = AlarmStorm::FirstPlaces(waiting);
    const auto came = AlarmStorm::FirstPlaces(delivered);
    for (const std::string& line : acknowledged) {
      const bool kept = waits.contains(line);
      inStore += kept ? 1 : 0;
      EXPECT_TRUE(kept || came.contains(line)) << line;
    }
    EXPECT_GT(inStore, 0u) << "the station took every line before the end: nothing was tested";
    return inStore;
  }

  // A receiver started again on the store sends what waits there to a station
  // of its own on stationPort: every acknowledged line reaches a station, and
  // each unit's lines come in order.
  void ExpectTheNextStartDeliversTheRest(const std::string& conninfo, uint16_t stationPort,
                                         const std::vector<std::string>& acknowledged, size_t units,
                                         int eventsPerUnit) {
    auto station = StartStation(stationPort, "station-again.txt");
    auto again = StartReceiver({"--store", conninfo, "--station", Station(stationPort)},
                               "receiver-again.txt");
    const auto missing = [&] {
      const std::string seen = Seen("station.txt") + Seen("station-again.txt");
      const auto places = AlarmStorm::FirstPlaces(seen);
      return std::count_if(acknowledged.begin(), acknowledged.end(),
                           [&](const std::string& line) { return !places.contains(line); });
    };
    EXPECT_TRUE(WaitUntil([&] { return missing() == 0; }, 30s)) << missing() << " missing";
    AlarmStorm::ExpectEachUnitInOrder(Seen("station-again.txt"), 1, units, eventsPerUnit);
    again->Signal(SIGTERM);
    EXPECT_EQ(again->WaitExit(), 0);
  }
};

}  // namespace talvero::e2e
