/*
 * Tests PanelAccounts, the per-account record of the last message heard that the monitor shows.
 * Heard merges a new message into the account's record and, for accounts not listed, keeps the
 * count bounded. Touch, TouchAll and Heard mark changes. The listener is called once until
 * TakeChanges clears the set, and EventsText turns event strings into the operator's text.
 */
#include "dc09/panel_accounts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dc09/events.hpp"

namespace talvero::dc09 {
namespace {

// Builds a heard message. Only when events is non-empty does it also fill eventId, events and
// eventAt, which is what a message carrying events does.
PanelHeard Message(std::string id, std::string events, int64_t ms) {
  PanelHeard heard;
  heard.id = id;
  heard.at = TDateTime{ms};
  if (!events.empty()) {
    heard.eventId = std::move(id);
    heard.events = std::move(events);
    heard.eventAt = heard.at;
  }
  return heard;
}

TEST(PanelAccounts, AMessageWithoutEventsKeepsTheLastEvent) {
  PanelAccounts accounts;
  accounts.Heard("1234", Message("SIA-DCS", "Nri1/BA003", 1000), true);
  // A message without events updates id and at, but keeps the last event's ID, text and time.
  accounts.Heard("1234", Message("NULL", "", 2000), true);
  const PanelHeard* heard = accounts.Find("1234");
  ASSERT_NE(heard, nullptr);
  EXPECT_EQ(heard->id, "NULL");
  EXPECT_EQ(heard->at.ms, 2000);
  EXPECT_EQ(heard->eventId, "SIA-DCS");
  EXPECT_EQ(heard->events, "Nri1/BA003");
  EXPECT_EQ(heard->eventAt.ms, 1000);
  accounts.Heard("1234", Message("ADM-CID", std::string(5000, '1'), 3000), true);
  // An event text of 5000 bytes is cut to kMostEventBytes.
  EXPECT_EQ(accounts.Find("1234")->events.size(), PanelAccounts::kMostEventBytes);
}

// A sender inventing accounts fills no more than the bound; listed accounts
// are always kept.
TEST(PanelAccounts, UnlistedAccountsAreBounded) {
  PanelAccounts accounts;
  // Five more unlisted accounts than the bound are offered. The extra ones are not kept.
  for (size_t i = 0; i < PanelAccounts::kMostUnlisted + 5; ++i) {
    accounts.Heard(std::to_string(100000 + i), PanelHeard{}, false);
  }
  EXPECT_EQ(accounts.All().size(), PanelAccounts::kMostUnlisted);
  // A listed account is added even when the unlisted ones are at their bound.
  accounts.Heard("AAAB", PanelHeard{}, true);
  EXPECT_NE(accounts.Find("AAAB"), nullptr);
  // One already kept is still brought up to date.
  accounts.Heard("100000", Message("NULL", "", 9), false);
  EXPECT_EQ(accounts.Find("100000")->at.ms, 9);
}

// The monitor hears of the first change after each take, and takes every
// account changed since; a reading of the keys file changes all.
TEST(PanelAccounts, ChangesAreTakenOnceAndToldOnce) {
  PanelAccounts accounts;
  int told = 0;
  accounts.SetChangeListener([&told] { ++told; });
  accounts.Heard("1234", PanelHeard{}, true);
  accounts.Touch("AAAB");
  // The listener is told only of the first change after a take, so three changes give told == 1.
  accounts.Heard("1234", PanelHeard{}, true);
  EXPECT_EQ(told, 1);
  PanelAccounts::Changes changes = accounts.TakeChanges();
  EXPECT_EQ(changes.accounts, (std::set<std::string>{"1234", "AAAB"}));
  EXPECT_FALSE(changes.all);
  EXPECT_TRUE(accounts.TakeChanges().accounts.empty());

  accounts.Touch("AAAB");
  // TouchAll sets all and clears the single accounts. A later Touch adds nothing to the set, but
  // because it follows a take it still calls the listener.
  accounts.TouchAll();
  accounts.Touch("5678");
  EXPECT_EQ(told, 2);
  changes = accounts.TakeChanges();
  EXPECT_TRUE(changes.all);
  EXPECT_TRUE(changes.accounts.empty());
}

// SIA events become the code, the four-digit zone and the area, plus the user when id is given.
// Contact ID events become the code, the group and the zone, and several events are joined with ",
// ". Text that cannot be read is shown as it came.
TEST(PanelAccounts, EventsAsTheOperatorReadsThem) {
  const struct {
    std::string id, events, text;
  } cases[] = {
      {"SIA-DCS", "Nri1/BA003", "BA0003 area 1"},
      {"SIA-DCS", "Nri2BA3", "BA0003 area 2"},
      {"SIA-DCS", "Nri1/BA003/id2/OP1", "BA0003 area 1, OP0001 area 1 user 2"},
      {"SIA-DCS", "NRR", "RR0000"},
      {"ADM-CID", "1130 01 003", "E130 group 01 zone 003"},
      {"ADM-CID", "1401 02 015/3401 02 015", "E401 group 02 zone 015, R401 group 02 zone 015"},
      {"SIA-DCS", "Xyz", "Xyz"},  // not readable: as it came
      {"ADM-CID", "9130 01 003", "9130 01 003"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EventsText(c.id, c.events), c.text) << c.events;
  }
}

}  // namespace
}  // namespace talvero::dc09
