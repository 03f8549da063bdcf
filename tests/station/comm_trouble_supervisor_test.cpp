/*
 * Tests CommTroubleSupervisor. On each tick it compares each active unit's silence with the unit's
 * three limits and raises each level whose limit is reached, once. When the unit is heard again
 * with a usable account, it sends one restore that clears every raised level. Each raise or
 * restore queues a line on the StationLink, logs a text and writes the unit's CommTrFlags through
 * the field writer; for the desktop host only, it also tells the observer. The fixture builds link
 * and supervisor on first use over VirtualTime, so tests set units, settings and limits first.
 * Resetting supervisor rebuilds both with an empty queue.
 */
#include "station/comm_trouble_supervisor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "station/comm_trouble_limits.hpp"
#include "support/fake_serial_port.hpp"
#include "support/fake_unit_field_writer.hpp"
#include "support/recording_host_observer.hpp"
#include "support/recording_logger.hpp"
#include "support/virtual_time.hpp"

namespace talvero {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::FakeSerialPort;
using testing::FakeUnitFieldWriter;
using testing::RecordingHostObserver;
using testing::RecordingLogger;
using testing::VirtualTime;
using Kind = RecordingLogger::Kind;
using Lines = std::vector<std::string>;

// Silences are given in milliseconds.
constexpr int64_t kMinute = 60'000;

class SupervisionTest : public ::testing::Test {
 protected:
  SupervisionTest() {
    // With no start-up delay CheckCommSt acts at once. The limits come from the settings'
    // defaults, which the log texts below show as 15, 60 and 240 minutes.
    settings.CommTrStartUpDelay = 0;
    InitCommTrLimits(tables.CommTrLimits, settings);
  }

  // The link is rebuilt along with the supervisor, so a new supervisor starts on an empty queue.
  // The start time is the current virtual time, so frames recorded earlier date from before
  // start-up.
  CommTroubleSupervisor& Supervisor(HostKind host = HostKind::Service) {
    if (!supervisor) {
      link.reset();
      link = std::make_unique<StationLink>(port, time, time, log, host, observer, settings);
      supervisor = std::make_unique<CommTroubleSupervisor>(tables, writer, *link, time, time, log,
                                                           host, observer, settings);
      supervisor->SetStartTime(time.Now());
    }
    return *supervisor;
  }

  // The unit's last frame lies silentMs before now; a negative value puts it in the future.
  TUnitStruct& Unit(uint16_t unit, std::string_view account, int64_t silentMs) {
    TUnitStruct& u = tables.UnitTable[unit];
    u.Active = 1;
    u.Account = account;
    u.LastMsgTime = AddMilliseconds(time.Now(), -silentMs);
    return u;
  }

  // The queue counts as empty before any link exists.
  Lines Queue() const { return link ? Lines(link->Queue().begin(), link->Queue().end()) : Lines{}; }

  VirtualTime time{At(2024, 3, 7, 12, 0, 0)};
  FakeSerialPort port;  // never opened: lines stay in the queue
  RecordingLogger log;
  RecordingHostObserver observer;
  FakeUnitFieldWriter writer;
  Settings settings;
  UnitTables tables;
  std::unique_ptr<StationLink> link;
  std::unique_ptr<CommTroubleSupervisor> supervisor;
};

TEST_F(SupervisionTest, ALevelIsRaisedOnceItsThresholdIsReached) {
  struct Case {
    int64_t silentMs;
    Lines queue;
  };
  // One millisecond short of 15 minutes raises nothing; exactly 15 raises level 1; one millisecond
  // short of 60 still raises level 1 alone.
  const Case cases[] = {
      {14 * kMinute + 59'999, {}},
      {15 * kMinute, {"5077 181234E35000001"}},
      {59 * kMinute + 59'999, {"5077 181234E35000001"}},
  };
  for (const Case& c : cases) {
    supervisor.reset();
    tables.UnitTable[0x12] = TUnitStruct{};
    log.Clear();
    writer.writes.clear();
    Unit(0x12, "1234", c.silentMs);
    Supervisor().CheckCommSt();
    EXPECT_EQ(Queue(), c.queue) << c.silentMs;
    if (c.queue.empty()) {
      EXPECT_EQ(tables.UnitTable[0x12].CommTrFlags, 0) << c.silentMs;
      EXPECT_TRUE(log.entries.empty()) << c.silentMs;
      EXPECT_TRUE(writer.writes.empty()) << c.silentMs;
    } else {
      EXPECT_EQ(tables.UnitTable[0x12].CommTrFlags, kCommTrLevel1) << c.silentMs;
      // Raise texts begin with a NUL character; the restore texts below do not.
      EXPECT_EQ(log.Texts(Kind::All),
                Lines{std::string(1, '\0') +
                      "[Unit 0012] [Account 1234] - CommTrouble1 (15 min. No Ping)"});
      EXPECT_EQ(writer.writes,
                (std::vector<FakeUnitFieldWriter::Write>{{0x12, UnitField::CommTrFlags}}));
    }
  }
}

TEST_F(SupervisionTest, ThreeLevelsInOneTickThenNothingMore) {
  // 300 minutes passes all three limits, so one tick queues levels 1, 2 and 3 in order and sets
  // all three flag bits (7). The unit number prints as four hex digits and the account as given.
  Unit(0xBEEF, "00AF", 300 * kMinute);
  Supervisor().CheckCommSt();
  const Lines expected{"5077 1800AFE35000001", "5077 1800AFE35000002", "5077 1800AFE35000003"};
  EXPECT_EQ(Queue(), expected);
  EXPECT_EQ(tables.UnitTable[0xBEEF].CommTrFlags, 7);
  EXPECT_EQ(log.Texts(Kind::All).back(),
            std::string(1, '\0') + "[Unit BEEF] [Account 00AF] - CommTrouble3 (240 min. No Ping)");

  // A fully raised unit is skipped, so 1000 more minutes add no line and no write.
  time.Advance(1000min);
  Supervisor().CheckCommSt();
  EXPECT_EQ(Queue(), expected);
  EXPECT_EQ(writer.writes.size(), 3u);
}

TEST_F(SupervisionTest, LevelsAreIndependentAndZeroDisablesOne) {
  // At 45 minutes only level 3's 30 is reached. The zero never fires, and level 1 rises later on
  // its own, so levels need not rise in order.
  tables.CommTrLimits[5] = {60, 0, 30};
  Unit(5, "1234", 45 * kMinute);
  Supervisor().CheckCommSt();
  EXPECT_EQ(Queue(), Lines{"5077 181234E35000003"});
  EXPECT_EQ(tables.UnitTable[5].CommTrFlags, kCommTrLevel3);
  time.Advance(10000min);
  Supervisor().CheckCommSt();
  EXPECT_EQ(Queue(), (Lines{"5077 181234E35000003", "5077 181234E35000001"}));
}

TEST_F(SupervisionTest, UnitsNotInUseAndUnitsFullyRaisedAreSkipped) {
  Unit(1, "1111", 300 * kMinute).Active = 0;
  Unit(2, "2222", 300 * kMinute).CommTrFlags = 7;
  Supervisor().CheckCommSt();
  EXPECT_TRUE(Queue().empty());
  EXPECT_TRUE(writer.writes.empty());
}

TEST_F(SupervisionTest, UnitsAreScannedInAscendingOrder) {
  // With these settings lines start '5013' instead of '5077'. Unit 0 goes first although unit
  // 0xFFFF was set up before it.
  settings.ReceiverNumber = 1;
  settings.LineNumber = 3;
  tables.CommTrLimits[0xFFFF] = {15, 0, 0};
  tables.CommTrLimits[0] = {15, 0, 0};
  Unit(0xFFFF, "FFFE", 20 * kMinute);
  Unit(0, "0001", 20 * kMinute);
  Supervisor().CheckCommSt();
  EXPECT_EQ(Queue(), (Lines{"5013 180001E35000001", "5013 18FFFEE35000001"}));
}

TEST_F(SupervisionTest, ALastFrameInTheFutureCountsAsNoSilence) {
  Unit(3, "1234", -300 * kMinute);
  Supervisor().CheckCommSt();
  EXPECT_TRUE(Queue().empty());
  // MinutesOfSilence counts whole minutes from its first argument to its second: 90 s gives 1, and
  // a second argument earlier than the first gives 0.
  EXPECT_EQ(MinutesOfSilence(time.Now(), AddMilliseconds(time.Now(), 90'000)), 1);
  EXPECT_EQ(MinutesOfSilence(AddMilliseconds(time.Now(), 90'000), time.Now()), 0);
}

// A unit heard since start-up is timed from that frame by elapsed time. After 14 minutes and a
// wall-clock jump either way nothing is raised, and one more minute makes exactly 15.
TEST_F(SupervisionTest, AJumpOfTheWallClockRaisesNoTroubleForUnitsHeardSinceStartUp) {
  struct Case {
    const char* what;
    int64_t jumpMs;
  };
  const Case cases[] = {
      {"daylight saving time begins", 60 * kMinute},
      {"set forward by a day", 20 * 60 * kMinute},
      {"daylight saving time ends", -60 * kMinute},
      {"set back by a day", -20 * 60 * kMinute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    supervisor.reset();
    tables.UnitTable[1] = TUnitStruct{};
    Unit(1, "1234", 0);
    Supervisor().Send_CommRestore_ifNeed(1);  // its frame, heard since start-up
    time.Advance(14min);
    // SetNow jumps the wall clock by c.jumpMs; Advance counts as elapsed time.
    time.SetNow(AddMilliseconds(time.Now(), c.jumpMs));
    Supervisor().CheckCommSt();
    EXPECT_TRUE(Queue().empty());
    // Its silence goes on counting from its frame, whatever the wall clock says.
    time.Advance(1min);
    Supervisor().CheckCommSt();
    EXPECT_EQ(Queue(), Lines{"5077 181234E35000001"});
  }
}

TEST_F(SupervisionTest, AUnitNotHeardSinceStartUpIsMeasuredFromItsRecordOnTheWallClock) {
  // Unit 1 has no frame since start-up, so the 20-hour jump on the wall clock puts it past all
  // three limits; unit 2 stays quiet.
  Unit(1, "1111", 2 * kMinute);  // heard before the start, as the record tells
  Unit(2, "2222", 2 * kMinute);
  Supervisor().Send_CommRestore_ifNeed(2);  // heard since the start
  time.SetNow(AddMilliseconds(time.Now(), 20 * 60 * kMinute));
  Supervisor().CheckCommSt();
  EXPECT_EQ(Queue(),
            (Lines{"5077 181111E35000001", "5077 181111E35000002", "5077 181111E35000003"}));
}

TEST_F(SupervisionTest, StartUpDelay) {
  struct Case {
    int delayMinutes;
    int startedBeforeEnableSec;  // StartTime this long before TimerCommTr is enabled
    int firstCheckSec;           // seconds from StartTime to the first tick that checks
  };
  // The cases fit an effective delay of delayMinutes × 60 − 10 s from StartTime. For 7 minutes
  // that is 410 s: ticks at 50 + 60k reach it at 410, while ticks at 49 + 60k miss at 409 and
  // check at 469. 1 minute gives 50 s, passed at 60; 2 minutes give 110 s, passed at 120.
  const Case cases[] = {
      {7, 50, 410},  // the tick at 410 s checks
      {7, 49, 469},  // the tick at 409 s does not
      {0, 0, 60},    // no delay: the first tick already checks
      {1, 0, 60},    // 50 s of delay are over at the first tick
      {2, 0, 120},
  };
  for (const Case& c : cases) {
    supervisor.reset();
    settings.CommTrStartUpDelay = c.delayMinutes;
    tables.UnitTable[9] = TUnitStruct{};
    Unit(9, "1234", 300 * kMinute);
    // Built without ticking; the start time is then moved back, as if the process had started
    // before the timer.
    Supervisor();
    const TDateTime start = AddMilliseconds(time.Now(), -1000LL * c.startedBeforeEnableSec);
    supervisor->SetStartTime(start);
    supervisor->EnableTimer();
    int firstCheck = -1;
    // The 300-minute silence is raised by the first tick that checks, so the first non-empty queue
    // marks it. firstCheck stays -1 if none of 20 ticks checks.
    for (int tick = 0; tick < 20 && firstCheck < 0; ++tick) {
      time.Advance(60s);
      if (!link->Queue().empty()) {
        firstCheck = static_cast<int>((time.Now().ms - start.ms) / 1000);
      }
    }
    EXPECT_EQ(firstCheck, c.firstCheckSec) << c.delayMinutes << " " << c.startedBeforeEnableSec;
  }
}

TEST_F(SupervisionTest, TheStartUpDelayRunsOnTheMonotonicClock) {
  settings.CommTrStartUpDelay = 7;
  Unit(9, "1234", 300 * kMinute);
  Supervisor().EnableTimer();
  // An hour's wall-clock jump does not shorten the delay: the 7-minute delay here gives 410 s, so
  // the ticks at 60–360 s do not check and the one at 420 s does.
  time.SetNow(AddMilliseconds(time.Now(), 60 * kMinute));
  time.Advance(6min);
  EXPECT_TRUE(Queue().empty());
  time.Advance(1min);
  // That tick queues all three levels.
  EXPECT_EQ(Queue().size(), 3u);
}

TEST_F(SupervisionTest, AnAccountThatIsNoHexNumberIsReportedAsFFFF) {
  // '12G4' is no hex number, so its raise line and log show FFFF. '12ab' is sent as written,
  // lowercase kept. The restore line and log then carry '12G4' as it stands.
  Unit(0x20, "12G4", 20 * kMinute);
  Unit(0x21, "12ab", 20 * kMinute);
  Supervisor().CheckCommSt();
  EXPECT_EQ(Queue(), (Lines{"5077 18FFFFE35000001", "5077 1812abE35000001"}));
  EXPECT_TRUE(log.Has(Kind::All, "[Unit 0020] [Account FFFF] - CommTrouble1 (15 min. No Ping)"));

  Supervisor().Send_CommRestore_ifNeed(0x20);
  EXPECT_EQ(Queue().back(), "5077 1812G4R35000000");
  EXPECT_EQ(log.Texts(Kind::All).back(), "[Unit 0020] [Account 12G4] - CommRestore");
}

TEST_F(SupervisionTest, AnEmptyAccountIsRestoredOnlyOnceAFrameGivesOne) {
  // Raised with FFFF, the unit is not restored while the account is empty or '123'. The flag stays
  // set and nothing is queued until '5678' restores it.
  TUnitStruct& u = Unit(0x30, "", 20 * kMinute);
  Supervisor().CheckCommSt();
  EXPECT_EQ(Queue(), Lines{"5077 18FFFFE35000001"});

  for (const std::string_view account : {"", "123"}) {
    u.Account = account;
    Supervisor().Send_CommRestore_ifNeed(0x30);
    EXPECT_EQ(u.CommTrFlags, kCommTrLevel1) << account;
    EXPECT_EQ(Queue().size(), 1u) << account;
  }
  u.Account = "5678";
  Supervisor().Send_CommRestore_ifNeed(0x30);
  EXPECT_EQ(Queue(), (Lines{"5077 18FFFFE35000001", "5077 185678R35000000"}));
  EXPECT_EQ(u.CommTrFlags, 0);
}

TEST_F(SupervisionTest, OneRestoreClearsSeveralLevels) {
  // Levels 1 and 2 go with one restore line, one log text and one field write, leaving the flags
  // at 0.
  TUnitStruct& u = Unit(0x12, "1234", 0);
  u.CommTrFlags = kCommTrLevel1 | kCommTrLevel2;
  Supervisor().Send_CommRestore_ifNeed(0x12);
  EXPECT_EQ(Queue(), Lines{"5077 181234R35000000"});
  EXPECT_EQ(u.CommTrFlags, 0);
  EXPECT_EQ(log.Texts(Kind::All), Lines{"[Unit 0012] [Account 1234] - CommRestore"});
  EXPECT_EQ(writer.writes,
            (std::vector<FakeUnitFieldWriter::Write>{{0x12, UnitField::CommTrFlags}}));

  Supervisor().Send_CommRestore_ifNeed(0x12);  // nothing raised: nothing to restore
  EXPECT_EQ(Queue().size(), 1u);
  EXPECT_EQ(writer.writes.size(), 1u);
}

TEST_F(SupervisionTest, ARaisedLevelStaysUntilTheRestoreAndCanBeRaisedAgain) {
  TUnitStruct& u = Unit(0x40, "1234", 70 * kMinute);
  Supervisor().CheckCommSt();
  EXPECT_EQ(u.CommTrFlags, kCommTrLevel1 | kCommTrLevel2);
  // Changing a default leaves raised bits as they are.
  ChangeCommTrDefault(settings, tables.CommTrLimits, 2, 0);
  Supervisor().CheckCommSt();
  EXPECT_EQ(u.CommTrFlags, kCommTrLevel1 | kCommTrLevel2);

  Supervisor().Send_CommRestore_ifNeed(0x40);
  // After the restore the unit is timed from a fresh frame, and 15 minutes raise level 1 again.
  u.LastMsgTime = time.Now();
  time.Advance(15min);
  Supervisor().CheckCommSt();
  EXPECT_EQ(u.CommTrFlags, kCommTrLevel1);
  EXPECT_EQ(Queue(), (Lines{"5077 181234E35000001", "5077 181234E35000002", "5077 181234R35000000",
                            "5077 181234E35000001"}));
}

TEST_F(SupervisionTest, AFailedWriteEndsTheScanAndTheNextTickGoesOn) {
  Unit(1, "1111", 20 * kMinute);
  Unit(2, "2222", 20 * kMinute);
  // The write for unit 1 fails after its line is queued: the error is logged under CheckCommSt and
  // unit 2 is not reached. On the next tick unit 1 is not queued again.
  writer.failUnit = 1;
  Supervisor().CheckCommSt();
  EXPECT_EQ(log.ErrNames(), Lines{"CheckCommSt"});
  EXPECT_EQ(Queue(), Lines{"5077 181111E35000001"});

  writer.failUnit.reset();
  Supervisor().CheckCommSt();
  EXPECT_EQ(Queue(), (Lines{"5077 181111E35000001", "5077 182222E35000001"}));
}

TEST_F(SupervisionTest, AFailedRestoreIsReportedByName) {
  Unit(1, "1111", 0).CommTrFlags = kCommTrLevel1;
  writer.failUnit = 1;
  // The failure is logged under the restore method's own name.
  Supervisor().Send_CommRestore_ifNeed(1);
  EXPECT_EQ(log.ErrNames(), Lines{"Send_CommRestore_ifNeed"});
}

TEST_F(SupervisionTest, OnlyTheDesktopHostHearsOfChangedUnits) {
  for (const HostKind host : {HostKind::Service, HostKind::Desktop}) {
    supervisor.reset();
    observer.changedUnits.clear();
    tables.UnitTable[7] = TUnitStruct{};
    Unit(7, "1234", 20 * kMinute);
    Supervisor(host).CheckCommSt();
    // The supervisor already built is kept here, so the host stays as given above.
    Supervisor().Send_CommRestore_ifNeed(7);
    const std::vector<uint16_t> expected =
        host == HostKind::Desktop ? std::vector<uint16_t>{7, 7} : std::vector<uint16_t>{};
    // Desktop records the unit once for the raise and once for the restore; Service records
    // nothing.
    EXPECT_EQ(observer.changedUnits, expected);
  }
}

TEST_F(SupervisionTest, TroubleLinesWaitForTheNextSend) {
  Supervisor();
  link->DoActivateSerialPort();
  Unit(1, "1111", 20 * kMinute);
  // CheckCommSt only queues. Nothing reaches the activated port until SendBufHead writes the head
  // line with a trailing 0x14 byte.
  Supervisor().CheckCommSt();
  EXPECT_TRUE(port.writes.empty());
  link->SendBufHead();
  EXPECT_EQ(port.writes, Lines{"5077 181111E35000001\x14"});
}

}  // namespace
}  // namespace talvero
