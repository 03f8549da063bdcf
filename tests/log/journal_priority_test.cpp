/*
 * Table test for ImpMsgPriority, which maps an Imp_msg line to a journal priority. Failures on the
 * alarm path are Crit: lost or unopenable outputs, silent monitoring software, a port that cannot
 * listen, a full buffer, a switch to backup. Other "!!" lines are Warning, recovery lines Notice,
 * and the rest Info.
 */
#include "log/journal_priority.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero {
namespace {

using namespace std::string_literals;

TEST(ImpMsgPriority, AlarmPathFailuresAreCriticalReturnsNoticesTheRestBelowWarning) {
  struct Case {
    std::string line;
    JournalPriority expected;
  };
  // The case with a leading NUL, the channel's separator marker, shows that the marker does not
  // change the priority.
  const std::vector<Case> cases = {
      {"!! SERIAL PORT COM1 LOST", JournalPriority::Crit},
      {"!! STATION CONNECTION tcp:10.0.0.5:10001 LOST", JournalPriority::Crit},
      {"!! CAN NOT OPEN SERIAL PORT COM1", JournalPriority::Crit},
      {"!! CAN NOT OPEN STATION CONNECTION tcp:10.0.0.5:10001", JournalPriority::Crit},
      {"!! NO ANSWER FROM THE MONITORING SOFTWARE ON SERIAL PORT COM1 FOR 60 s",
       JournalPriority::Crit},
      {"!! CAN NOT LISTEN ON PORT 33665 (bind: Address already in use): TRYING AGAIN EVERY 5 s",
       JournalPriority::Crit},
      {"!! INTERNAL BUFFER HOLDS 100000 LINES: NEW ALARMS ARE ANSWERED WITH NACK",
       JournalPriority::Crit},
      {"!! STATION OUTPUT SWITCHED TO BACKUP STATION CONNECTION tcp:10.0.0.9:10002",
       JournalPriority::Crit},
      {"\0!! SERIAL PORT COM1 LOST"s, JournalPriority::Crit},
      {"!! CAN NOT SEND: Broken pipe", JournalPriority::Warning},
      {"!! CustomCmd (Talvero_cc.ini) Invalid Line[3]: Reset", JournalPriority::Warning},
      {"Serial Port COM1 opened again", JournalPriority::Notice},
      {"The monitoring software on Serial Port COM1 answers again", JournalPriority::Notice},
      {"Station output back on Serial Port COM1", JournalPriority::Notice},
      {"Internal Buffer down to 90000 lines: new alarms are taken again", JournalPriority::Notice},
      {"Server listens on port 33665 again: units are answered", JournalPriority::Notice},
      {"[Unit 0003] FIRST MSG", JournalPriority::Info},
  };
  for (const Case& c : cases) {
    // The line is streamed with the failure, so a wrong case is named by its text.
    EXPECT_EQ(ImpMsgPriority(c.line), c.expected) << c.line;
  }
}

}  // namespace
}  // namespace talvero
