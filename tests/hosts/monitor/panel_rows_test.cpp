/*
 * Checks how one monitored account becomes a display row, how supervision periods are written out,
 * and how listed and heard accounts merge into one list. The fixtures Entry and Heard build a
 * listed account and the last message heard from a panel. Each table case passes them, with an
 * optional supervision state and fixed wall and monotonic clocks, through MakePanelRow and
 * compares every column. The expected rows show how keys, answers, events and supervision levels
 * read to the operator.
 */
#include "hosts/monitor/panel_rows.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/virtual_time.hpp"

namespace talvero {
namespace {

using testing::At;
using Watched = dc09::Supervision::Watched;

// Builds a listed account: with no key it stays plain, and in the expected rows the key's length
// picks the cipher (16 bytes AES-128, 24 AES-192, 32 AES-256).
dc09::AccountEntry Entry(std::optional<std::string> key, int supervisionSeconds) {
  dc09::AccountEntry entry;
  if (key) {
    entry.key = dc09::Key{*key};
  }
  entry.supervision = std::chrono::seconds(supervisionSeconds);
  return entry;
}

// The sender text follows keyBytes, TCP when encrypted and UDP when plain, so a row's sender shows
// which kind came in. Every message is stamped 10:00:05 with its event at 09:58:00, which is what
// the lastTime and eventTime columns expect.
dc09::PanelHeard Heard(std::string id, size_t keyBytes, std::string answer, std::string eventId,
                       std::string events) {
  dc09::PanelHeard heard;
  heard.sender = keyBytes > 0 ? "TCP 10.0.0.5:4001" : "UDP 10.0.0.6:5001";
  heard.at = At(2026, 3, 1, 10, 0, 5);
  heard.id = std::move(id);
  heard.encrypted = keyBytes > 0;
  heard.keyBytes = keyBytes;
  heard.sequence = "0042";
  heard.answer = std::move(answer);
  heard.eventId = std::move(eventId);
  heard.events = std::move(events);
  heard.eventAt = At(2026, 3, 1, 9, 58, 0);
  return heard;
}

// Each kind of account the view lists, at 10:00:30 local and 500,000 ms on
// the monotonic clock.
TEST(PanelRows, EachAccountAsTheOperatorReadsIt) {
  // The wall clock and the monotonic clock are given separately. Supervision state counts in
  // monotonic milliseconds, while shown times come from the wall clock.
  const TDateTime now = At(2026, 3, 1, 10, 0, 30);
  const int64_t mono = 500'000;
  const dc09::AccountEntry aes128 = Entry(std::string(16, 'k'), 90);
  const dc09::AccountEntry aes256 = Entry(std::string(32, 'k'), 0);
  const dc09::AccountEntry plain = Entry(std::nullopt, 120);
  const dc09::AccountEntry longPeriod = Entry(std::string(24, 'k'), 900);
  dc09::AccountEntry broken = Entry(std::nullopt, 0);
  // A listed account whose line could not be parsed; its row expects a refusal rule and fault set,
  // even with no supervision.
  broken.broken = "a key of 7 characters";
  const dc09::PanelHeard sealed = Heard("SIA-DCS", 16, "ACK", "SIA-DCS", "Nri1/BA003/id5/FA12");
  const dc09::PanelHeard nullOnly = Heard("NULL", 0, "ACK", "", "");
  const dc09::PanelHeard cid = Heard("ADM-CID", 0, "NAK", "ADM-CID", "1130 01 005");
  // The DUH answer and the unreadable event Xyz check that the row passes through what it cannot
  // interpret.
  const dc09::PanelHeard portKey = Heard("SIA-DCS", 32, "DUH", "SIA-DCS", "Xyz");

  // The Watched values read as period in ms, last heard in monotonic ms, then raised levels as
  // bits. In "in trouble", 0b011 raises levels 1 and 2 and the row expects level 2, the highest.
  // Its last-heard time of 475,000 is 25,000 ms before mono.
  const struct Case {
    std::string name;
    std::string account;
    const dc09::AccountEntry* entry;
    const dc09::PanelHeard* heard;
    std::optional<Watched> watch;
    PanelRow row;
  } cases[] = {
      {"encrypted, supervised, heard within its period",
       "1234",
       &aes128,
       &sealed,
       Watched{90'000, 475'000, 0},
       {"1234", "TCP 10.0.0.5:4001", "2026-03-01 10:00:05", "SIA-DCS", "0042", "ACK",
        "BA0003 area 1, FA0012 area 1 user 5", "2026-03-01 09:58:00", "AES-128", "required",
        PanelWatch::Ok, 0, "OK, every 90 s", false}},
      {"plain, never heard but listed",
       "AAAB",
       &plain,
       nullptr,
       Watched{120'000, 480'000, 0},
       {"AAAB", "", "", "", "", "", "", "", "None", "plain only", PanelWatch::Ok, 0,
        "OK, every 2 min", false}},
      {"never heard, its key's size",
       "ABCD",
       &aes256,
       nullptr,
       std::nullopt,
       {"ABCD", "", "", "", "", "", "", "", "AES-256", "required", PanelWatch::Off, 0,
        "Not supervised", false}},
      // Silent since 10:00:05 (25 s before now on both clocks), levels 1 and 2 raised.
      {"in trouble",
       "AAAB",
       &plain,
       &nullOnly,
       Watched{120'000, 475'000, 0b011},
       {"AAAB", "UDP 10.0.0.6:5001", "2026-03-01 10:00:05", "NULL", "0042", "ACK", "", "", "None",
        "plain only", PanelWatch::Trouble, 2,
        "TROUBLE L2: silent since 2026-03-01 10:00:05 (every 2 min)", true}},
      // Heard again: the levels were cleared, the row is no fault.
      {"restored",
       "AAAB",
       &plain,
       &nullOnly,
       Watched{120'000, 500'000, 0},
       {"AAAB", "UDP 10.0.0.6:5001", "2026-03-01 10:00:05", "NULL", "0042", "ACK", "", "", "None",
        "plain only", PanelWatch::Ok, 0, "OK, every 2 min", false}},
      // Not listed: taken plain; its NAK and its last event are shown.
      {"not listed, plain",
       "5678",
       nullptr,
       &cid,
       std::nullopt,
       {"5678", "UDP 10.0.0.6:5001", "2026-03-01 10:00:05", "ADM-CID", "0042", "NAK",
        "E130 group 01 zone 005", "2026-03-01 09:58:00", "None", "not listed", PanelWatch::Off, 0,
        "Not supervised", false}},
      // An event that cannot be read is shown as it came.
      {"not listed, with the port's key",
       "9999",
       nullptr,
       &portKey,
       std::nullopt,
       {"9999", "TCP 10.0.0.5:4001", "2026-03-01 10:00:05", "SIA-DCS", "0042", "DUH", "Xyz",
        "2026-03-01 09:58:00", "AES-256", "port key, not listed", PanelWatch::Off, 0,
        "Not supervised", false}},
      {"too long for the trouble lines",
       "12345",
       &longPeriod,
       nullptr,
       std::nullopt,
       {"12345", "", "", "", "", "", "", "", "AES-192", "required", PanelWatch::Off, 0,
        "Not supervised: the account is longer than 4 characters", false}},
      {"its line cannot be read",
       "7777",
       &broken,
       nullptr,
       std::nullopt,
       {"7777", "", "", "", "", "", "", "", "None",
        "refused: its line in Talvero_dc09.ini cannot be read", PanelWatch::Off, 0,
        "Not supervised", true}},
  };
  // Each column is compared on its own, tagged with the case name, so a failure points at both the
  // field and the case.
  for (const Case& c : cases) {
    const PanelRow row = MakePanelRow(c.account, c.entry, c.heard, c.watch, now, mono);
    EXPECT_EQ(row.account, c.row.account) << c.name;
    EXPECT_EQ(row.sender, c.row.sender) << c.name;
    EXPECT_EQ(row.lastTime, c.row.lastTime) << c.name;
    EXPECT_EQ(row.lastId, c.row.lastId) << c.name;
    EXPECT_EQ(row.sequence, c.row.sequence) << c.name;
    EXPECT_EQ(row.answer, c.row.answer) << c.name;
    EXPECT_EQ(row.event, c.row.event) << c.name;
    EXPECT_EQ(row.eventTime, c.row.eventTime) << c.name;
    EXPECT_EQ(row.encryption, c.row.encryption) << c.name;
    EXPECT_EQ(row.rule, c.row.rule) << c.name;
    EXPECT_EQ(row.watch, c.row.watch) << c.name;
    EXPECT_EQ(row.level, c.row.level) << c.name;
    EXPECT_EQ(row.supervision, c.row.supervision) << c.name;
    EXPECT_EQ(row.fault, c.row.fault) << c.name;
  }
}

// Each period is written in the largest unit that divides it evenly. So 90 s stays seconds rather
// than 1.5 min, and 5400 s stays 90 min rather than 1.5 h. 90,000 s is 25 h, because hours are the
// largest unit tried.
TEST(PanelRows, PeriodsInTheirLargestWholeUnit) {
  EXPECT_EQ(PeriodText(2), "2 s");
  EXPECT_EQ(PeriodText(90), "90 s");
  EXPECT_EQ(PeriodText(900), "15 min");
  EXPECT_EQ(PeriodText(5400), "90 min");
  EXPECT_EQ(PeriodText(90'000), "25 h");
}

// Listed and heard accounts, once each, in order, whichever side has them.
TEST(PanelRows, TheListMergesListedAndHeardAccounts) {
  // Listed accounts come out in ascending string order, not in file order: 0FFF before 1234 before
  // AAAB.
  const dc09::Keys keys = dc09::ReadKeysText("1234 - 0\nAAAB - 0\n0FFF - 0\n");
  dc09::PanelAccounts heard;
  EXPECT_EQ(PanelAccountList(keys, heard), (std::vector<std::string>{"0FFF", "1234", "AAAB"}));
  // 1234 is both listed and heard, but it appears once. 0001 and FFFFFF, heard but not listed,
  // sort in among the listed ones.
  heard.Heard("1234", dc09::PanelHeard{}, true);
  heard.Heard("0001", dc09::PanelHeard{}, false);
  heard.Heard("FFFFFF", dc09::PanelHeard{}, false);
  EXPECT_EQ(PanelAccountList(keys, heard),
            (std::vector<std::string>{"0001", "0FFF", "1234", "AAAB", "FFFFFF"}));
  // With no keys at all, the list is just the heard accounts.
  EXPECT_EQ(PanelAccountList(dc09::Keys{}, heard),
            (std::vector<std::string>{"0001", "1234", "FFFFFF"}));
}

}  // namespace
}  // namespace talvero
