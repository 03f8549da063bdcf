/*
 * Tests how event codes are read and how they become station lines. Contact ID events become
 * qualifier-and-code strings with a group and a zone. SIA events become a two-letter code with a
 * zone padded to four digits. Both kinds then end up in fixed-width text lines for the automation
 * software.
 */
#include "dc09/events.hpp"

#include <gtest/gtest.h>

#include "station/station_line.hpp"

namespace talvero::dc09 {
namespace {

TEST(Dc09Events, ContactIdEventsBecomeTheUnitsFields) {
  std::string why;
  // The Contact ID form is "QEEE GG ZZZ". Qualifier 1 becomes an E prefix, so 1130 becomes E130.
  const auto one = ReadCidEvents("1130 01 003", why);
  ASSERT_TRUE(one) << why;
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].eventCode, "E130");
  EXPECT_EQ((*one)[0].group, "01");
  EXPECT_EQ((*one)[0].zone, "003");
  EXPECT_EQ(AlarmEventLine(1, 1, "1234", (*one)[0].eventCode, (*one)[0].group, (*one)[0].zone),
            "5011 181234E13001003");

  // Events are separated by '/'. Qualifier 3 becomes R, and a zone may contain hex digits such as
  // 0B1.
  const auto two = ReadCidEvents("3401 02 015/6570 00 0B1", why);
  ASSERT_TRUE(two) << why;
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].eventCode, "R401");
  EXPECT_EQ((*two)[1].eventCode, "R570");
  EXPECT_EQ((*two)[1].zone, "0B1");

  // Refused inputs include qualifier 2, a two-digit zone, other separators, trailing space or
  // slash, a non-hex code and SIA text.
  for (const std::string_view bad : {"", "2130 01 003", "1130 01 03", "1130-01-003", "1130 01 003 ",
                                     "113G 01 003", "1130 01 003/", "NBA003"}) {
    EXPECT_FALSE(ReadCidEvents(bad, why)) << bad;
  }
}

// A SIA event list starts with 'N'. The modifiers ri (area), id (user), pi, da and ti and any
// ^...^ text set no event of their own. Each two-letter code with its number gives one event, and
// the number is zero-padded to four digits.
TEST(Dc09Events, SiaEventsEachWithCodeAndFourDigitZone) {
  struct Case {
    std::string_view events;
    std::vector<std::pair<std::string, std::string>> read;  // code, zone
  } cases[] = {
      {"Nri1/BA003", {{"BA", "0003"}}},
      {"Nri2BA3", {{"BA", "0003"}}},
      {"Nri1/CL501", {{"CL", "0501"}}},
      {"NRR", {{"RR", "0000"}}},
      {"Nri1/BA003/BA004/id2/OP1", {{"BA", "0003"}, {"BA", "0004"}, {"OP", "0001"}}},
      {"Nri0000pi0006da10-26-18ti09:50:24UT0000^$PR,SCOMPARSA ,Centrale^", {{"UT", "0000"}}},
      {"NBA000012", {{"BA", "0012"}}},  // leading zeros beyond four are no digits of the zone
      {"", {}},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto events = ReadSiaEvents(c.events, why);
    ASSERT_TRUE(events) << c.events << ": " << why;
    std::vector<std::pair<std::string, std::string>> read;
    for (const SiaEvent& event : *events) {
      read.emplace_back(event.code, event.zone);
    }
    EXPECT_EQ(read, c.read) << c.events;
  }
  for (const std::string_view bad :
       {"BA003", "Nri1", "NBA12345", "Nri1/B", "NBA1^open", "Nri1/ba3/?", "N/"}) {
    std::string why;
    EXPECT_FALSE(ReadSiaEvents(bad, why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

TEST(Dc09Events, SiaLineHasTheAutomationLayout) {
  // The line starts with "3", then the receiver as two digits and the line as one digit. The
  // account is right-aligned in ten columns, followed by the code and the four-digit zone, which
  // always makes 20 characters.
  EXPECT_EQ(SiaEventLine(1, 1, "1234", "BA", "0003"), "3011      1234BA0003");
  EXPECT_EQ(SiaEventLine(12, 3, "ABCDEF", "CL", "0501"), "3123    ABCDEFCL0501");
  EXPECT_EQ(SiaEventLine(7, 7, "AAA", "RR", "0000"), "3077       AAARR0000");
  EXPECT_EQ(SiaEventLine(7, 7, "AAA", "RR", "0000").size(), 20u);
}

}  // namespace
}  // namespace talvero::dc09
