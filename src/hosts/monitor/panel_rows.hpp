#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "dc09/keys_file.hpp"
#include "dc09/panel_accounts.hpp"
#include "dc09/supervision.hpp"

namespace talvero {

// The "DC-09 Panels" view's columns, in order.
inline constexpr std::array<std::string_view, 6> kPanelColumns{
    "Account", "Sender", "Last Message", "Last Event", "Encryption", "Supervision"};

// How an account's supervision stands.
enum class PanelWatch {
  Off,      // no period, or none its lines can carry
  Ok,       // heard within its period
  Trouble,  // a communication trouble is raised
};

// One row of the view: an account the keys file lists or the receiver heard,
// as texts the page shows as they stand. Empty texts for a message or event
// that never came.
struct PanelRow {
  std::string account;
  std::string sender;      // "TCP 10.0.0.5:4001"
  std::string lastTime;    // "yyyy-mm-dd hh:nn:ss"
  std::string lastId;      // "SIA-DCS", "ADM-CID", "NULL"
  std::string sequence;    // "0001"
  std::string answer;      // "ACK", "NAK", "DUH", "none"
  std::string event;       // "BA0003 area 1"
  std::string eventTime;   // when it came
  std::string encryption;  // "AES-128", "AES-192", "AES-256" or "None"
  std::string rule;        // "required", "plain only", "not listed", "port key, not listed"
  PanelWatch watch = PanelWatch::Off;
  int level = 0;            // the highest trouble level raised, 0 for none
  std::string supervision;  // "OK, every 90 s", "TROUBLE L2: silent since ...", "Not supervised"
  // The account needs the operator: a communication trouble, or a keys
  // line that cannot be read (every message refused).
  bool fault = false;
};

// The row of an account (upper case): entry is its line in the keys file
// (null when not listed), heard what the receiver last took from it (null
// when nothing), watch its supervision (none when not watched). now is the
// local time and monoNowMs the monotonic clock, both read at once.
PanelRow MakePanelRow(const std::string& account, const dc09::AccountEntry* entry,
                      const dc09::PanelHeard* heard,
                      const std::optional<dc09::Supervision::Watched>& watch, TDateTime now,
                      int64_t monoNowMs);

// "90 s", "15 min", "25 h": a period as the view says it.
std::string PeriodText(int64_t seconds);

// The accounts the view lists, in order: every account the keys file lists
// and every account heard, once each.
std::vector<std::string> PanelAccountList(const dc09::Keys& keys, const dc09::PanelAccounts& heard);

}  // namespace talvero
