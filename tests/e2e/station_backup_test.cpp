// The real talvero --service with two outputs to the monitoring software, each
// a real talvero-station --listen: the primary is pulled in the middle of an
// alarm storm, the backup takes the lines, and the primary takes them back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "e2e/alarm_storm.hpp"
#include "e2e/tcp_station_fixture.hpp"

namespace talvero::e2e {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class StationBackup : public TcpStationFixture {
 protected:
  uint16_t primaryPort_ = FreePort();
  uint16_t backupPort_ = FreePort();
  uint16_t metricsPort_ = FreePort();
};

TEST_F(StationBackup, APrimaryPulledMidStormLosesNoAcknowledgedAlarm) {
  constexpr size_t kUnits = 100;
  constexpr int kEventsPerUnit = 30;
  constexpr size_t kAlarms = kUnits * kEventsPerUnit;
  // The primary takes lines at the pace of a 9600-baud line, so the storm
  // outruns it and lines wait when it goes.
  auto primary = StartStation(primaryPort_, "primary.txt", {"--baud", "9600"});
  auto backup = StartStation(backupPort_, "backup.txt");
  Receiver receiver(
      {"--service", "--home", Home().string(), "--dev-dir", (home_.path() / "dev").string(),
       "--station", Station(primaryPort_), "--station-backup", Station(backupPort_), "--metrics",
       "127.0.0.1:" + std::to_string(metricsPort_)},
      home_.path() / "receiver.txt");
  ASSERT_TRUE(WaitUntil([&] { return ServiceListensOnBoth(Home(), port_); }));
  ASSERT_TRUE(
      WaitUntil([&] { return Seen("primary.txt").find("[heartbeat]") != std::string::npos; }));

  AlarmStorm storm(port_, kUnits, kEventsPerUnit);
  ASSERT_TRUE(storm.Start(10s));
  // Pulled while the units still send, with many lines waiting for it.
  ASSERT_TRUE(WaitUntil([&] { return storm.Acknowledged() >= kAlarms / 2; }, 20s));
  primary->Signal(SIGKILL);
  primary->WaitExit();
  ASSERT_TRUE(WaitUntil([&] { return storm.Acknowledged() == kAlarms; }, 30s));
  storm.Stop();

  const std::vector<std::string> acknowledged = storm.AcknowledgedLines();
  ASSERT_EQ(acknowledged.size(), kAlarms);
  const auto delivered = [&] { return Seen("primary.txt") + Seen("backup.txt"); };
  const auto missing = [&] {
    const std::string seen = delivered();
    return std::count_if(acknowledged.begin(), acknowledged.end(), [&](const std::string& line) {
      return seen.find(line) == std::string::npos;
    });
  };
  EXPECT_TRUE(WaitUntil([&] { return missing() == 0; }, 30s));
  const std::string seen = delivered();
  for (const std::string& line : acknowledged) {
    EXPECT_NE(seen.find(line), std::string::npos) << line;
  }
  // The backup took the rest of the storm.
  EXPECT_GT(Count(Seen("backup.txt"), "E13001"), kAlarms / 2);

  const std::string toBackup =
      "!! STATION OUTPUT SWITCHED TO BACKUP STATION CONNECTION " + Station(backupPort_);
  std::string imp = ImpMsgLog();
  EXPECT_EQ(Count(imp, "!! STATION CONNECTION " + Station(primaryPort_) + " LOST"), 1u) << imp;
  EXPECT_EQ(Count(imp, toBackup), 1u) << imp;
  std::string metrics = HttpGet(metricsPort_, "/metrics");
  EXPECT_NE(metrics.find("\ntalvero_station_output_active{output=\"backup\"} 1\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("\ntalvero_station_output_switches_total 1\n"), std::string::npos);

  // The primary listens again: it answers the heartbeat line and takes the lines back.
  primary = StartStation(primaryPort_, "primary-again.txt");
  const std::string back = "Station output back on Station connection " + Station(primaryPort_);
  ASSERT_TRUE(WaitUntil([&] { return ImpMsgLog().find(back) != std::string::npos; }, 15s))
      << ImpMsgLog();
  {
    UnitSocket unit(UnitSocket::Kind::Udp, port_);
    unit.Send(AlarmEvent(0x0012, "1234", "113001999"));
    ASSERT_TRUE(unit.Receive());
  }
  EXPECT_TRUE(WaitUntil(
      [&] { return Seen("primary-again.txt").find("5077 181234E13001999") != std::string::npos; }));
  EXPECT_EQ(Seen("backup.txt").find("5077 181234E13001999"), std::string::npos);
  imp = ImpMsgLog();
  EXPECT_EQ(Count(imp, toBackup), 1u) << imp;
  EXPECT_EQ(Count(imp, back), 1u) << imp;
  metrics = HttpGet(metricsPort_, "/metrics");
  EXPECT_NE(metrics.find("\ntalvero_station_output_active{output=\"primary\"} 1\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("\ntalvero_station_output_switches_total 2\n"), std::string::npos);
}

// A serial primary that stops answering gives the lines to a TCP backup after
// the silence period, and takes them back with its answer to the heartbeat line.
TEST_F(StationBackup, ASilentSerialPrimaryHandsOverAndTakesTheLinesBackWhenItAnswers) {
  WriteFile(Home() / "Talvero.ini", SettingsFile(port_, 0));
  const std::filesystem::path devDir = home_.path() / "dev";
  StationPty primary(devDir, "COM1");
  auto backup = StartStation(backupPort_, "backup.txt");
  Receiver receiver({"--service", "--home", Home().string(), "--dev-dir", devDir.string(),
                     "--station-backup", Station(backupPort_), "--station-silence", "2"},
                    home_.path() / "receiver.txt");
  ASSERT_TRUE(WaitUntil([&] { return ServiceListensOnBoth(Home(), port_); }));
  primary.ReleaseSlave();
  const auto sendAlarm = [&](int zone) {
    UnitSocket unit(UnitSocket::Kind::Udp, port_);
    unit.Send(AlarmEvent(0x0012, "1234", fmt::format("113001{:03}", zone)));
    const auto answer = unit.Receive();
    return answer && !answer->empty() && (*answer)[0] == 1;
  };
  const auto line = [](int zone) { return fmt::format("5077 181234E13001{:03}", zone); };

  ASSERT_TRUE(sendAlarm(1));
  EXPECT_NE(primary.ReadUntil(line(1)).find(line(1)), std::string::npos);
  // Nothing answers on the serial port; the watch looks every 5 s.
  const std::string toBackup =
      "!! STATION OUTPUT SWITCHED TO BACKUP STATION CONNECTION " + Station(backupPort_);
  ASSERT_TRUE(WaitUntil([&] { return ImpMsgLog().find(toBackup) != std::string::npos; }, 12s))
      << ImpMsgLog();
  EXPECT_NE(ImpMsgLog().find("!! NO ANSWER FROM THE MONITORING SOFTWARE ON SERIAL PORT COM1 FOR "),
            std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return Seen("backup.txt").find(line(1)) != std::string::npos; }));
  ASSERT_TRUE(sendAlarm(2));
  EXPECT_TRUE(WaitUntil([&] { return Seen("backup.txt").find(line(2)) != std::string::npos; }));

  // The serial port gets the heartbeat line; its answer takes the lines back.
  const std::string heartbeat = std::string("1011           @    ") + '\x14';
  const std::string probed = primary.ReadUntil(heartbeat, 7s);
  ASSERT_NE(probed.find(heartbeat), std::string::npos) << probed;
  EXPECT_EQ(probed.find(line(2)), std::string::npos) << probed;
  primary.Write("\x06");
  const std::string back = "Station output back on Serial Port COM1";
  ASSERT_TRUE(WaitUntil([&] { return ImpMsgLog().find(back) != std::string::npos; }))
      << ImpMsgLog();
  EXPECT_NE(ImpMsgLog().find("The monitoring software on Serial Port COM1 answers again"),
            std::string::npos);
  ASSERT_TRUE(sendAlarm(3));
  EXPECT_NE(primary.ReadUntil(line(3)).find(line(3)), std::string::npos);
  EXPECT_EQ(Seen("backup.txt").find(line(3)), std::string::npos);
}

}  // namespace
}  // namespace talvero::e2e
