#include "base/visible_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvero {
namespace {

using namespace std::string_literals;

struct TextCase {
  std::string bytes;
  std::string visible;
  std::string station;
  bool printable;
  bool fitsStationLine;
};

TEST(VisibleTextTest, ControlBytesShowEscapedAndBecomeQuestionMarksOnAStationLine) {
  const TextCase cases[] = {
      {"1234", "1234", "1234", true, true},
      {"", "", "", true, true},
      {" ~", " ~", " ~", true, true},
      {"\x14"s
       "234",
       "\\x14234", "?234", false, false},
      {"12\r4", "12\\x0D4", "12?4", false, false},
      {"\n\x1b[2J", "\\x0A\\x1B[2J", "??[2J", false, false},
      {"\0\x7f\x80\xff"s, "\\x00\\x7F\\x80\\xFF", "????", false, false},
      // The backslash is escaped too, so an escape in the text cannot be forged.
      {"a\\b", "a\\x5Cb", "a\\b", true, true},
      // Printable, but the heartbeat's mark: a line holding it would pass for one.
      {"0@5", "0@5", "0?5", true, false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.visible);
    EXPECT_EQ(VisibleText(c.bytes), c.visible);
    EXPECT_EQ(StationFieldText(c.bytes), c.station);
    EXPECT_EQ(StationFieldText(c.bytes).size(), c.bytes.size());
    EXPECT_EQ(IsPrintableAscii(c.bytes), c.printable);
    EXPECT_EQ(FitsStationLine(c.bytes), c.fitsStationLine);
  }
  std::string line = "[Account ";
  AppendVisibleText(line,
                    "\x14"s
                    "1");
  EXPECT_EQ(line, "[Account \\x141");
}

}  // namespace
}  // namespace talvero
