/*
 * Tests the builders of twenty-character receiver lines for alarm events, communication trouble
 * and restore, the fixed heartbeat line with IsHeartbeat, and two queue helpers, UnsentLineCount
 * and the service-stop note. Bytes of a unit's fields outside printable ASCII, and any "@", become
 * "?", so no built line can pass for a heartbeat.
 */
#include "station/station_line.hpp"

#include <gtest/gtest.h>

#include "station/station_queue.hpp"

namespace talvero {
namespace {

// Traced from the first case: "5", the first number as two digits "01", the second as one digit
// "1", " 18", the unit "1234", then "E130", "01" and "005". Trouble lines end in "E350", "00" and
// the count as three digits; restore lines end in "R35000000".
TEST(StationLine, BuildersGiveTheReceiverFormat) {
  struct Case {
    StationLine line;
    std::string expected;
  };
  const Case cases[] = {
      {AlarmEventLine(1, 1, "1234", "E130", "01", "005"), "5011 181234E13001005"},
      {AlarmEventLine(42, 9, "00AF", "R401", "12", "999"), "5429 1800AFR40112999"},
      {CommTroubleLine(7, 7, "1234", 2), "5077 181234E35000002"},
      {CommTroubleLine(99, 1, "FFFF", 3), "5991 18FFFFE35000003"},
      {CommRestoreLine(7, 7, "1234"), "5077 181234R35000000"},
      {CommRestoreLine(5, 3, "12G4"), "5053 1812G4R35000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.line, c.expected);
    EXPECT_EQ(c.line.size(), 20u) << c.expected;
    EXPECT_FALSE(IsHeartbeat(c.line)) << c.expected;
  }
}

TEST(StationLine, HeartbeatIsTwentyCharactersWithTheOnlyAt) {
  // "1011", 11 blanks, "@" and 4 blanks: twenty characters in all.
  const std::string expected =
      std::string("1011") + std::string(11, ' ') + "@" + std::string(4, ' ');
  EXPECT_EQ(kHeartbeatLine, expected);
  EXPECT_TRUE(IsHeartbeat(kHeartbeatLine));
}

TEST(StationLine, NoByteOfAUnitsFieldOutsidePrintableAsciiReachesALine) {
  using namespace std::string_literals;
  // The literals are split because a hex escape takes every hex digit after it, so "\x14234" would
  // be read as one escape.
  EXPECT_EQ(AlarmEventLine(7, 7,
                           "\x14"
                           "234",
                           "E130", "0\r",
                           "\x1b"
                           "05"),
            "5077 18?234E1300??05");
  // The "s" suffix keeps the leading NUL, which would otherwise end the literal; DEL, 0x80 and
  // 0xFF all become "?".
  EXPECT_EQ(AlarmEventLine(7, 7, "\0\x7f\x80\xff"s, "E130", "01", "005"), "5077 18????E13001005");
  EXPECT_EQ(CommTroubleLine(7, 7, "12\n4", 2), "5077 1812?4E35000002");
  EXPECT_EQ(CommRestoreLine(7, 7,
                            "12\x14"
                            "4"),
            "5077 1812?4R35000000");
}

// "@" marks the heartbeat, which is answered at once and never journaled: a
// unit's field holding it must not make an alarm, trouble or restore line pass
// for one.
TEST(StationLine, AnAtInAUnitsFieldBecomesAQuestionMarkSoTheLineIsNoHeartbeat) {
  // "@" in every kind of field becomes "?", the code and qualifier fields included.
  const StationLine lines[] = {
      AlarmEventLine(7, 7, "12@4", "E130", "01", "005"),
      AlarmEventLine(7, 7, "1234", "E@30", "0@", "0@5"),
      CommTroubleLine(7, 7, "@234", 1),
      CommRestoreLine(7, 7, "123@"),
  };
  const std::string expected[] = {"5077 1812?4E13001005", "5077 181234E?300?0?5",
                                  "5077 18?234E35000001", "5077 18123?R35000000"};
  for (size_t i = 0; i < std::size(lines); ++i) {
    EXPECT_EQ(lines[i], expected[i]);
    EXPECT_FALSE(IsHeartbeat(lines[i])) << lines[i];
  }
}

TEST(StationQueue, ALoneHeartbeatCountsAsEmpty) {
  const StationLine event = "5077 181234E13001005";
  const StationLine beat(kHeartbeatLine);
  struct Case {
    StationQueue queue;
    size_t unsent;
  };
  // Only a queue holding one heartbeat and nothing else counts as empty: once any other line is
  // present, or a second heartbeat, every line counts, heartbeats included.
  const Case cases[] = {
      {{}, 0}, {{beat}, 0}, {{event}, 1}, {{beat, event}, 2}, {{beat, beat}, 2}, {{event, beat}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnsentLineCount(c.queue), c.unsent) << c.queue.size();
  }
}

TEST(StationQueue, ServiceStopNote) {
  // The count is set into two CRLF-ended sentences.
  EXPECT_EQ(
      UnsentLinesNote(2),
      "There are 2 unsent messages in Internal Buffer.\r\nUnsent messages are kept for the next "
      "start.\r\n");
}

}  // namespace
}  // namespace talvero
