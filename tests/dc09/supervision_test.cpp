/*
 * Tests the receiver's panel supervision and its heard file. The supervision raises trouble levels
 * 1, 2 and 3 for an account silent past its period, and one restore when the account is heard
 * again. The heard file carries each account's last message across restarts. Virtual time drives
 * every check: advancing it fires the levels that fall due, and the emitted lines are collected
 * for comparison. A last test sends messages through a Receiver to show which of them count as
 * heard.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dc09/answers.hpp"
#include "dc09/heard_file.hpp"
#include "dc09/panel_supervisor.hpp"
#include "dc09/receiver.hpp"
#include "support/fake_transport.hpp"
#include "support/file_bytes.hpp"
#include "support/recording_logger.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_time.hpp"

namespace talvero::dc09 {
namespace {

using namespace std::chrono_literals;
using talvero::testing::At;
using talvero::testing::RecordingLogger;
using talvero::testing::TempDir;
using talvero::testing::VirtualTime;
using Kind = RecordingLogger::Kind;

// One run of the receiver's panel supervision over a home that outlives it.
struct PanelRun {
  // One VirtualTime is given for all three time arguments, so a single Advance or SetNow moves
  // them together; each line the supervisor emits is appended to lines.
  PanelRun(VirtualTime& time, const Settings& settings, const std::filesystem::path& file)
      : supervisor(time, time, time, log, settings, file,
                   [this](std::string line) { lines.push_back(std::move(line)); }) {}

  RecordingLogger log;
  std::vector<std::string> lines;
  // Declared after log and lines, so it is built after them and destroyed before them: the logger
  // reference and the lambda's capture of this stay valid for its whole life.
  PanelSupervisor supervisor;
};

class PanelSupervisionTest : public ::testing::Test {
 protected:
  PanelSupervisionTest() {
    settings.ReceiverNumber = 7;
    settings.LineNumber = 7;
    settings.CommTrStartUpDelay = 0;
  }

  // Opens before setting the keys. Every run uses the fixture's clock and file, so a later run in
  // the same test reads what an earlier one left there.
  std::unique_ptr<PanelRun> Start(std::string_view keys) {
    auto run = std::make_unique<PanelRun>(time, settings, file);
    run->supervisor.Open();
    run->supervisor.SetKeys(ReadKeysText(keys));
    return run;
  }

  Settings settings;
  VirtualTime time{At(2026, 3, 1, 12, 0, 0)};
  TempDir home;
  std::filesystem::path file = home.path() / std::string(kHeardFileName);
};

TEST_F(PanelSupervisionTest, ASilentAccountRaisesTheUnitsThreeLevelsAndIsRestoredOnce) {
  // Periods: 1234 every 90 s, 0ABD every 10 min; ABC has period 0 and never produces a line here.
  auto run = Start("1234 - 90s\nABC - 0 12/3\n0ABD - 10m 12/3\n");
  time.Advance(89s);
  run->supervisor.Heard("1234");  // any message puts its silence back to none
  time.Advance(89s);
  EXPECT_TRUE(run->lines.empty());
  time.Advance(1s);
  EXPECT_EQ(run->lines, std::vector<std::string>{"5077 181234E35000001"});
  time.Advance(1350s);  // 16 periods after the message
  // 0ABD, silent since Open, has its level 1 at 600 s, which lands between 1234's level 2 and
  // level 3 in the order of lines.
  EXPECT_EQ(run->lines, (std::vector<std::string>{"5077 181234E35000001", "5077 181234E35000002",
                                                  "5123 180ABDE35000001", "5077 181234E35000003"}));
  // Level 3 is logged with its silence: 1440 s, which is 16 periods of 90 s.
  EXPECT_TRUE(run->log.Has(Kind::All, "[DC-09] [Account 1234] - CommTrouble3 (1440 s silent)"));
  run->lines.clear();
  run->supervisor.Heard("abc");  // not supervised
  run->supervisor.Heard("1234");
  // A second message from the same account adds no second restore.
  run->supervisor.Heard("1234");
  EXPECT_EQ(run->lines, std::vector<std::string>{"5077 181234R35000000"});
  EXPECT_TRUE(run->log.Has(Kind::All, "[DC-09] [Account 1234] - CommRestore"));
}

// Restored, the account is watched from its message on: a new silence is
// reported one period later, not when the next level would have fallen due.
TEST_F(PanelSupervisionTest, ARestoredAccountsNextSilenceIsReportedAfterOnePeriod) {
  // Level 1 comes at 90 s and the message at 95 s; 90 s later a new level 1 comes at 185 s, not
  // level 2.
  auto run = Start("1234 - 90s\n");
  time.Advance(95s);
  ASSERT_EQ(run->lines, std::vector<std::string>{"5077 181234E35000001"});
  run->supervisor.Heard("1234");
  time.Advance(90s);
  EXPECT_EQ(run->lines, (std::vector<std::string>{"5077 181234E35000001", "5077 181234R35000000",
                                                  "5077 181234E35000001"}));
}

TEST_F(PanelSupervisionTest, TheWallClockSetForwardRaisesNothing) {
  auto run = Start("1234 - 2m\n");
  time.Advance(60s);
  // Only Advance counts toward the silence: 60 s plus 59 s is 119 s, one short of the 2 min
  // period, and the wall clock's jump adds nothing.
  time.SetNow(At(2026, 3, 5, 12, 0, 0));
  time.Advance(59s);
  EXPECT_TRUE(run->lines.empty());
  time.Advance(1s);
  EXPECT_EQ(run->lines.size(), 1u);
}

TEST_F(PanelSupervisionTest, NoTroubleWithinTheStartUpDelay) {
  settings.CommTrStartUpDelay = 7;
  auto run = Start("1234 - 1m\n");
  // The delay is in minutes: 7 min less 1 s passes without a line, although the 1 min period is
  // long over.
  time.Advance(7min - 1s);
  EXPECT_TRUE(run->lines.empty());
  time.Advance(1s);  // every level reached by then, at once
  EXPECT_EQ(run->lines, (std::vector<std::string>{"5077 181234E35000001", "5077 181234E35000002"}));
}

TEST_F(PanelSupervisionTest, AnAccountTooLongForTheLineIsToldAndNotSupervised) {
  // Five characters against a line that takes four: the account is logged and left out, so 20
  // periods pass without a line.
  auto run = Start("12345 - 1m\n");
  time.Advance(20min);
  EXPECT_TRUE(run->lines.empty());
  EXPECT_TRUE(run->log.Has(Kind::Imp, "account 12345 is longer than the 4 characters"));
}

TEST_F(PanelSupervisionTest, SilenceFromBeforeARestartIsKept) {
  {
    auto run = Start("1234 - 10m\n5678 - 10m\n");
    time.Advance(4min + 30s);
    run->supervisor.Heard("5678");
    time.Advance(5min + 30s);  // 1234 raised level 1 at 10 min
    ASSERT_EQ(run->lines, std::vector<std::string>{"5077 181234E35000001"});
    // A kill: the file as last written, when the level was raised.
  }
  // Down for a minute, on a machine whose monotonic clock started afresh.
  VirtualTime later{At(2026, 3, 1, 12, 11, 0)};
  // The new run reads the file the first run left. Its clock starts at wall time 12:11, one minute
  // after 1234's level 1 at 12:10.
  PanelRun run(later, settings, file);
  run.supervisor.Open();
  run.supervisor.SetKeys(ReadKeysText("1234 - 10m\n5678 - 10m\n"));
  // 5678 was heard at 12:04:30, so its period ends at 12:14:30, 3 min 30 s after this start; one
  // second before that, nothing has come.
  later.Advance(3min + 30s - 1s);
  EXPECT_TRUE(run.lines.empty());  // 1234's level 1 is not raised twice
  later.Advance(1s);               // 10 minutes after 5678's message
  EXPECT_EQ(run.lines, std::vector<std::string>{"5077 185678E35000001"});
  run.lines.clear();
  run.supervisor.Heard("1234");  // raised before the restart: restored now
  EXPECT_EQ(run.lines, std::vector<std::string>{"5077 181234R35000000"});
  EXPECT_TRUE(run.log.Texts(Kind::ErrorText).empty());
}

TEST_F(PanelSupervisionTest, AnOrderlyStopKeepsTheLastMessageExactly) {
  {
    auto run = Start("1234 - 10m\n");
    time.Advance(5min);
    run->supervisor.Heard("1234");
    run->supervisor.Stop();
  }
  const HeardRead read = ReadHeardFile(file);
  ASSERT_EQ(read.records.size(), 1u);
  // The record holds the account, then the message's time as milliseconds since 1970 (the
  // TDateTime value less 25,569 days), then 0 in its third field.
  EXPECT_EQ(read.records[0],
            (HeardRecord{"1234", At(2026, 3, 1, 12, 5, 0).ms - 25'569 * TDateTime::kMsPerDay, 0}));
}

// A damaged file is one "Errors" line, and every account counts its silence
// from the start: no trouble before one period, one at it.
TEST_F(PanelSupervisionTest, ADamagedFileIsToldAndEveryAccountCountsFromTheStart) {
  // Faults of the whole file (all zeros, another header, no bytes) read as "is damaged". Line
  // faults are counted: one for a torn last line, six for six bad lines. The file is written anew
  // before each fresh run.
  const struct {
    std::string name;
    std::string bytes;
    std::string told;
  } cases[] = {
      {"zeros", std::string(4096, '\0'), "is damaged"},
      {"another file", "talvero-dc09-heard 9\n1234 0 1\n", "is damaged"},
      {"empty", "", "is damaged"},
      {"torn line", "talvero-dc09-heard 1\n1234 17000", "1 damaged line(s)"},
      {"bad fields",
       "talvero-dc09-heard 1\n1234 -5 0\n1234 0 8\nabcd 0 0\n1234 x 0\n12 0 0\n1234 0 0 0\n",
       "6 damaged line(s)"},
  };
  for (const auto& c : cases) {
    talvero::testing::WriteFile(file, c.bytes);
    auto run = Start("1234 - 10m\n");
    EXPECT_TRUE(run->log.Has(Kind::ErrorText, c.told)) << c.name;
    // Whatever the file held, 1234 is silent from this run's Open: nothing one second short of 10
    // min, and level 1 at it.
    time.Advance(10min - 1s);
    EXPECT_TRUE(run->lines.empty()) << c.name;
    time.Advance(1s);
    EXPECT_EQ(run->lines, std::vector<std::string>{"5077 181234E35000001"}) << c.name;
  }
}

TEST(HeardFile, RecordsReadBackAsWritten) {
  // The second record has a large time and 7 in its third field; both must survive the round trip
  // through text unchanged.
  const std::vector<HeardRecord> records{{"0ABC", 0, 0}, {"1234", 1'797'030'903'123, 7}};
  const HeardRead read = ReadHeardText(HeardText(records));
  EXPECT_EQ(read.records, records);
  EXPECT_EQ(read.badLines, 0u);
  EXPECT_FALSE(read.refused);
  EXPECT_TRUE(ReadHeardFile("/nonexistent/heard.dat").records.empty());
}

// The receiver tells the supervision of the messages it took, and only of
// those whose account they may speak for.
TEST(PanelSupervisionReceiver, OnlyAMessageTakenForItsAccountCountsAsHeard) {
  Settings settings;
  settings.CommTrStartUpDelay = 0;
  settings.ReceiverNumber = 7;
  settings.LineNumber = 7;
  VirtualTime time{At(2026, 3, 1, 12, 0, 0)};
  TempDir home;
  RecordingLogger log;
  std::vector<std::string> lines;
  PanelSupervisor supervisor(time, time, time, log, settings, home.path() / "heard.dat",
                             [&](std::string line) { lines.push_back(std::move(line)); });
  struct NoStation final : StationOutlet {
    LineKept AddAlarmEvent(uint16_t, std::string_view, std::string_view, std::string_view,
                           std::string_view) override {
      return {};
    }
    LineKept AddPanelLine(std::string) override { return {true, {}}; }
    void Send_CommRestore_ifNeed(uint16_t) override {}
  } station;
  Receiver receiver(station, settings, time, time, time, log, HostKind::Service);
  receiver.SetSupervisor(&supervisor);
  receiver.SetKeys(ReadKeysText("5678 00112233445566778899AABBCCDDEEFF 1m\n1234 - 1m\n"));
  const auto route = talvero::testing::MakeTcpRoute("10.0.0.5", 4001);
  time.Advance(50s);
  receiver.Receive(route, Framed("\"SIA-DCS\"0001#5678[#5678|NBA1]"));  // plain: DUH
  // Changing the character after the leading LF spoils the CRC, so this message is not taken and
  // does not count as hearing 1234.
  std::string badCrc = Framed("\"NULL\"0002#1234[]");
  badCrc[1] = badCrc[1] == '0' ? '1' : '0';
  receiver.Receive(route, badCrc);
  receiver.Receive(route, Framed("\"NULL\"0003#1234[]"));
  time.Advance(10s);
  // At 60 s only 5678 is a minute silent; 1234 was heard at 50 s, so its period runs until 110 s.
  EXPECT_EQ(lines, std::vector<std::string>{"5077 185678E35000001"});
}

}  // namespace
}  // namespace talvero::dc09
