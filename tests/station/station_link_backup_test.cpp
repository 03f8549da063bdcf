// The station link with a second output: the lines move to the backup while
// the primary is lost or silent, and back once the primary answers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime_metrics.hpp"
#include "station/station_link.hpp"
#include "support/fake_serial_port.hpp"
#include "support/recording_host_observer.hpp"
#include "support/recording_line_journal.hpp"
#include "support/recording_logger.hpp"
#include "support/virtual_time.hpp"

namespace talvero {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::FakeSerialPort;
using testing::RecordingHostObserver;
using testing::RecordingLogger;
using RecordingJournal = testing::RecordingLineJournal;
using testing::VirtualTime;
using Kind = RecordingLogger::Kind;
using Lines = std::vector<std::string>;

StationLine LineOfZone(int zone) {
  return fmt::format("5077 181111E13001{:03}", zone);
}

std::string Wire(std::string_view line) {
  return std::string(line) + '\x14';
}

const std::string kProbe = Wire(kHeartbeatLine);
const std::string kSilentPrimary =
    "!! NO ANSWER FROM THE MONITORING SOFTWARE ON SERIAL PORT COM1 FOR 60 s";
const std::string kToBackup = "!! STATION OUTPUT SWITCHED TO BACKUP SERIAL PORT COM2";
const std::string kBackOnPrimary = "Station output back on Serial Port COM1";

class StationBackupTest : public ::testing::Test {
 protected:
  StationBackupTest() {
    settings.PingInvToMonitSoft = 0;
    link = std::make_unique<StationLink>(primary, time, time, log, HostKind::Service, observer,
                                         settings);
    link->SetJournal(&journal);
    link->SetBackup(backup, "COM2");
  }

  void StartUp() {
    link->DoActivateSerialPort();
    link->ApplyPingInterval();
    link->EnableTimers();
  }

  Lines Queue() const { return Lines(link->Queue().begin(), link->Queue().end()); }
  Lines Imp() const { return log.Texts(Kind::Imp); }
  bool OnBackup() const { return link->ActiveOutput() == StationOutputKind::Backup; }

  VirtualTime time{At(2024, 3, 7, 9, 0, 0)};
  FakeSerialPort primary;
  FakeSerialPort backup;
  RecordingLogger log;
  RecordingHostObserver observer;
  Settings settings;
  RecordingJournal journal;
  std::unique_ptr<StationLink> link;
};

TEST_F(StationBackupTest, ASilentPrimaryHandsTheLinesToTheBackupUntilItAnswersAgain) {
  const uint64_t switches = Metrics().stationOutputSwitches;
  StartUp();
  EXPECT_EQ(log.Texts(Kind::All), (Lines{"Serial Port COM1 opened", "Serial Port COM2 opened"}));
  link->AddToSendBuf(LineOfZone(1));
  link->AppendToSendBuf(LineOfZone(2));
  time.Advance(55s);
  EXPECT_FALSE(OnBackup());
  EXPECT_TRUE(backup.writes.empty());

  time.Advance(5s);
  EXPECT_EQ(Imp(), (Lines{kSilentPrimary, kToBackup}));
  EXPECT_TRUE(OnBackup());
  EXPECT_TRUE(link->OutputUp());
  EXPECT_EQ(Metrics().stationOutputSwitches - switches, 1u);
  // The head unanswered on the primary goes out again at once on the backup.
  EXPECT_EQ(backup.writes, Lines{Wire(LineOfZone(1))});
  backup.Deliver("\x06");
  EXPECT_EQ(backup.writes, (Lines{Wire(LineOfZone(1)), Wire(LineOfZone(2))}));
  EXPECT_EQ(journal.Removals(), 1);

  // Meanwhile the primary gets the heartbeat line every 5 s and nothing else.
  primary.writes.clear();
  time.Advance(15s);
  EXPECT_EQ(primary.writes, (Lines{kProbe, kProbe, kProbe}));
  EXPECT_TRUE(OnBackup());

  primary.Deliver("\x06");
  EXPECT_EQ(Imp(),
            (Lines{kSilentPrimary, kToBackup,
                   "The monitoring software on Serial Port COM1 answers again", kBackOnPrimary}));
  EXPECT_FALSE(OnBackup());
  EXPECT_EQ(Metrics().stationOutputSwitches - switches, 2u);
  // The line on the backup, maybe unanswered there, goes out on the primary:
  // it may arrive twice, never not at all.
  EXPECT_EQ(primary.writes.back(), Wire(LineOfZone(2)));
  // A late answer of the backup answers no line on the primary.
  backup.Deliver("\x06");
  EXPECT_EQ(Queue(), Lines{LineOfZone(2)});
  primary.Deliver("\x06");
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(journal.Removals(), 2);

  const size_t primaryWrites = primary.writes.size();
  time.Advance(1min);  // no more heartbeat lines of the switch
  EXPECT_EQ(primary.writes.size(), primaryWrites);
}

TEST_F(StationBackupTest, APrimaryPulledMidQueueLosesNoLineAcrossTheTwo) {
  constexpr int kLines = 8;
  StartUp();
  for (int zone = 1; zone <= kLines; ++zone) {
    link->AddToSendBuf(LineOfZone(zone));
  }
  Lines delivered;  // the lines each output answered, in order
  const auto answer = [&](FakeSerialPort& port) {
    delivered.push_back(port.writes.back().substr(0, port.writes.back().size() - 1));
    port.Deliver("\x06");
  };
  answer(primary);
  answer(primary);
  primary.failAll = true;
  primary.Lose();  // the third line is on the line, unanswered
  EXPECT_EQ(Imp(), (Lines{"!! SERIAL PORT COM1 LOST", kToBackup}));
  EXPECT_EQ(backup.writes, Lines{Wire(LineOfZone(3))});
  while (!link->Queue().empty()) {
    answer(backup);
  }
  Lines expected;
  for (int zone = 1; zone <= kLines; ++zone) {
    expected.push_back(LineOfZone(zone));
  }
  EXPECT_EQ(delivered, expected);
  EXPECT_EQ(journal.Removals(), kLines);

  // Back, the primary is probed; it takes the lines once it answers.
  primary.failAll = false;
  primary.writes.clear();
  time.Advance(5s);
  EXPECT_EQ(Imp().back(), "Serial Port COM1 opened again");
  EXPECT_EQ(primary.writes, Lines{kProbe});
  EXPECT_TRUE(OnBackup());
  primary.Deliver("\x06");
  EXPECT_EQ(Imp().back(), kBackOnPrimary);
  link->AddToSendBuf(LineOfZone(9));
  EXPECT_EQ(primary.writes.back(), Wire(LineOfZone(9)));
  EXPECT_EQ(backup.writes.back(), Wire(LineOfZone(kLines)));
}

TEST_F(StationBackupTest, ABackupThatCannotBeOpenedIsReportedOnceTriedAgainAndThenUsed) {
  struct Case {
    const char* what;
    bool opensLater;
    Lines reports;
  };
  const Case cases[] = {
      {"a serial port",
       false,
       {"!! CAN NOT OPEN SERIAL PORT COM2", "Serial Port COM2 opened again"}},
      {"a connection", true, {"!! OUTPUT tcp:b:2 LOST", "Output tcp:b:2 opened again"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    link.reset();
    log.Clear();
    backup = FakeSerialPort{};
    backup.opensLater = c.opensLater;
    backup.outputName = c.opensLater ? "tcp:b:2" : "";
    backup.failAll = true;
    link = std::make_unique<StationLink>(primary, time, time, log, HostKind::Service, observer,
                                         settings);
    link->SetBackup(backup, "COM2");
    StartUp();
    const auto failTry = [&] {
      if (c.opensLater) {
        backup.FinishOpen(false);
      }
    };
    failTry();
    for (int tries = 1; tries <= 3; ++tries) {
      time.Advance(5s);
      EXPECT_EQ(backup.opened.size(), 1u + tries);
      failTry();
    }
    EXPECT_EQ(Imp(), Lines{c.reports[0]});

    // The primary goes silent meanwhile: the lines stay with it.
    link->AddToSendBuf(LineOfZone(1));
    time.Advance(60s);
    failTry();
    EXPECT_EQ(Imp(), (Lines{c.reports[0], kSilentPrimary}));
    EXPECT_FALSE(OnBackup());

    backup.failAll = false;
    time.Advance(5s);
    if (c.opensLater) {
      backup.FinishOpen(true);
    }
    EXPECT_EQ(Imp(),
              (Lines{c.reports[0], kSilentPrimary, c.reports[1],
                     "!! STATION OUTPUT SWITCHED TO BACKUP " + backup.NamesFor("COM2").upper}));
    EXPECT_EQ(backup.writes, Lines{Wire(LineOfZone(1))});
    const size_t tries = backup.opened.size();
    time.Advance(1min);
    EXPECT_EQ(backup.opened.size(), tries);
  }
}

TEST_F(StationBackupTest, APrimaryThatCannotBeOpenedLeavesTheLinesToTheBackupUntilItAnswers) {
  primary.failAll = true;
  StartUp();
  EXPECT_EQ(Imp(), (Lines{"!! CAN NOT OPEN SERIAL PORT COM1", kToBackup}));
  link->AddToSendBuf(LineOfZone(1));
  EXPECT_EQ(backup.writes, Lines{Wire(LineOfZone(1))});
  time.Advance(20s);  // tried quietly every 5 s
  EXPECT_EQ(primary.opened.size(), 5u);
  EXPECT_EQ(Imp().size(), 2u);

  primary.failAll = false;
  time.Advance(5s);
  EXPECT_EQ(Imp().back(), "Serial Port COM1 opened again");
  EXPECT_EQ(primary.writes, Lines{kProbe});
  // Its own heartbeat shows it alive as well: answered where it came from.
  primary.Deliver("1011           @    \x14");
  EXPECT_EQ(Imp().back(), kBackOnPrimary);
  EXPECT_EQ(primary.writes, (Lines{kProbe, Wire(LineOfZone(1)), "\x06"}));
  EXPECT_EQ(Queue(), Lines{LineOfZone(1)});
}

TEST_F(StationBackupTest, BothOutputsLostKeepTheLinesForWhicheverReturnsFirst) {
  StartUp();
  link->AddToSendBuf(LineOfZone(1));
  primary.failAll = true;
  primary.Lose();
  backup.failAll = true;
  backup.Lose();
  EXPECT_EQ(Imp(), (Lines{"!! SERIAL PORT COM1 LOST", kToBackup, "!! SERIAL PORT COM2 LOST"}));
  EXPECT_FALSE(link->OutputOpen());
  EXPECT_FALSE(link->OutputUp());
  link->AddToSendBuf(LineOfZone(2));
  const size_t primaryTries = primary.opened.size(), backupTries = backup.opened.size();
  time.Advance(30s);
  EXPECT_EQ(primary.opened.size(), primaryTries + 6);
  EXPECT_EQ(backup.opened.size(), backupTries + 6);
  EXPECT_EQ(Imp().size(), 3u);  // no switch back and forth meanwhile
  EXPECT_EQ(Queue(), (Lines{LineOfZone(1), LineOfZone(2)}));

  // The primary returns first and, the backup being away, takes the lines at once.
  primary.failAll = false;
  primary.writes.clear();
  time.Advance(5s);
  EXPECT_EQ(Imp(), (Lines{"!! SERIAL PORT COM1 LOST", kToBackup, "!! SERIAL PORT COM2 LOST",
                          "Serial Port COM1 opened again", kBackOnPrimary}));
  EXPECT_EQ(primary.writes, Lines{Wire(LineOfZone(1))});
  primary.Deliver("\x06");
  primary.Deliver("\x06");
  EXPECT_TRUE(Queue().empty());
  // The backup, back later, stays idle: the primary answers.
  backup.failAll = false;
  time.Advance(5s);
  EXPECT_FALSE(OnBackup());
  EXPECT_EQ(Imp().back(), "Serial Port COM2 opened again");
}

TEST_F(StationBackupTest, ABackupThatFallsSilentIsReportedUnderItsNameAndKeepsTheLines) {
  StartUp();
  link->AddToSendBuf(LineOfZone(1));
  time.Advance(60s);
  ASSERT_TRUE(OnBackup());
  time.Advance(60s);
  EXPECT_EQ(Imp(),
            (Lines{kSilentPrimary, kToBackup,
                   "!! NO ANSWER FROM THE MONITORING SOFTWARE ON SERIAL PORT COM2 FOR 60 s"}));
  EXPECT_FALSE(link->OutputUp());
  EXPECT_TRUE(OnBackup());
  // A NAK is an answer too; the refusal rule holds on the backup.
  backup.Deliver("\x15");
  EXPECT_EQ(Imp().back(), "The monitoring software on Serial Port COM2 answers again");
  backup.writes.clear();
  time.Advance(1s);
  EXPECT_EQ(backup.writes, Lines{Wire(LineOfZone(1))});
  backup.Deliver("\x15");
  backup.Deliver("\x15");
  EXPECT_EQ(Queue().size(), 1u);
  EXPECT_TRUE(link->OutputUp());
}

}  // namespace
}  // namespace talvero
