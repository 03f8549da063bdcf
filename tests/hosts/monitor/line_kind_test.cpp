/*
 * Checks how LineKindOf sorts log lines into kinds (alarm, trouble, restore, heartbeat, fault,
 * routine), using only the message after the time stamp. It also covers IsCommTroubleOrRestore,
 * which singles out supervision lines, and LineKindName, which gives each kind the name the pages
 * use.
 */
#include "hosts/monitor/line_kind.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvero {
namespace {

// The time stamp prefix is put before each message, so the cases show the classifier looks past
// it.
constexpr std::string_view kStamp = "2026.12.13 22:40:01 - ";

TEST(LineKind, EachLineOfTheLogsHasItsKind) {
  const struct {
    std::string message;
    LineKind kind;
  } cases[] = {
      {"[Unit 0012] [Account 1234] [FrameID=7] [dt=2026-12-13 22:40:00] [CID=E130-01-005]",
       LineKind::Alarm},
      {"[Unit 0012] [Account 1234] [FrameID=8] [dt=2026-12-13 22:40:00] [CID=R130-01-005]",
       LineKind::Restore},
      {"[Unit 0012] [Account FFFF] - CommTrouble2 (60 min. No Ping)", LineKind::Trouble},
      {"[Unit 0012] [Account 1234] - CommRestore", LineKind::Restore},
      {"[DC-09] [Account 5A5A] - CommTrouble1 (90 s silent)", LineKind::Trouble},
      {"[DC-09] [Account 5A5A] - CommRestore", LineKind::Restore},
      {"[Unit 0012] [Account 1234] [FrameID=9] [Ping]", LineKind::Heartbeat},
      {"[Unit 0012] [Account 1234] [FrameID=9] [Ping/imei/fwVer] [imei=3512] [fwVer=1.2.3]",
       LineKind::Heartbeat},
      {"[DC-09 NULL] [Account 5A5A] [Seq 0003] []", LineKind::Heartbeat},
      {"[DC-09 *NULL] [Account 5A5A] [Seq 0004] [] (decrypted)", LineKind::Heartbeat},
      {"[DC-09 *ADM-CID] [Account 5A5A] [Seq 0005] [#5A5A|1130 01 005] (decrypted)",
       LineKind::Alarm},
      {"[DC-09 ADM-CID] [Account 5A5A] [Seq 0006] [#5A5A|3130 01 005]", LineKind::Restore},
      {"[DC-09 SIA-DCS] [Account 5A5A] [Seq 0007] [#5A5A|Nri1/BA01]", LineKind::Alarm},
      {"!! SERIAL PORT COM1 LOST", LineKind::Fault},
      {"ERR in CheckCommSt, Error Msg: disk full", LineKind::Fault},
      {"Receive msg, containing INVALID CRC. Msg from 127.0.0.1 (12 b.): 0x0102", LineKind::Fault},
      {"UNKN TR.PROTO: CAN NOT PROCESS THIS DATA: 0102", LineKind::Fault},
      {"Receive from TCP 127.0.0.1:5000 (29 b.): 0x0601", LineKind::Routine},
      {"Send ACK", LineKind::Routine},
      {"0012 FIRST MSG", LineKind::Routine},
      {"[Unit 0012] [Account 1234] [FrameID=3] [GSM Level=4]", LineKind::Routine},
      {"Application started..", LineKind::Routine},
      // Words of a kind inside another line's data do not make it that kind.
      {"Receive from TCP 127.0.0.1:5000 (9 b.): 0x5B50696E675D", LineKind::Routine},
      {"", LineKind::Routine},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LineKindOf(std::string(kStamp) + c.message), c.kind) << c.message;
  }
  // A line without its time stamp (a line of a message with line breaks).
  EXPECT_EQ(LineKindOf("[Unit 0001] [Account 1] - CommRestore"), LineKind::Restore);
}

TEST(LineKind, OnlyTheSupervisionsLinesAreCommunicationTroubles) {
  // The communication trouble and restore lines written by supervision count, for a unit or for a
  // DC-09 account.
  EXPECT_TRUE(IsCommTroubleOrRestore(
      std::string(kStamp) + "[Unit 0012] [Account FFFF] - CommTrouble1 (15 min. No Ping)"));
  EXPECT_TRUE(IsCommTroubleOrRestore(std::string(kStamp) + "[DC-09] [Account 5A5A] - CommRestore"));
  // A restore that comes from an event code is not a supervision line, so it does not count.
  EXPECT_FALSE(IsCommTroubleOrRestore(
      std::string(kStamp) +
      "[Unit 0012] [Account 1234] [FrameID=8] [dt=2026-12-13 22:40:00] [CID=R130-01-005]"));
  EXPECT_FALSE(IsCommTroubleOrRestore(std::string(kStamp) + "Send ACK"));
}

TEST(LineKind, NamesAreThePagesNames) {
  EXPECT_EQ(LineKindName(LineKind::Alarm), "alarm");
  EXPECT_EQ(LineKindName(LineKind::Trouble), "trouble");
  EXPECT_EQ(LineKindName(LineKind::Restore), "restore");
  EXPECT_EQ(LineKindName(LineKind::Heartbeat), "heartbeat");
  EXPECT_EQ(LineKindName(LineKind::Fault), "fault");
  EXPECT_EQ(LineKindName(LineKind::Routine), "routine");
}

}  // namespace
}  // namespace talvero
