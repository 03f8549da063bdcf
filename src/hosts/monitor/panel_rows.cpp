/*
 * Builds the rows of the standard panels' view. PanelAccountList merges the listed and the heard
 * accounts into one sorted list without duplicates. MakePanelRow fills one account's row from its
 * listing, from what was last heard from it and from its supervision watch. PeriodText and
 * CipherText write durations and key sizes as the page shows them.
 */
#include "hosts/monitor/panel_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "dc09/events.hpp"
#include "dc09/panel_supervisor.hpp"
#include "engine/date_time_text.hpp"

namespace talvero {
namespace {

constexpr size_t kBitsPerByte = 8;

std::string CipherText(size_t keyBytes) {
  // The key length is given in bits: 16 bytes gives "AES-128", 32 gives "AES-256", and 0 gives
  // "None".
  return keyBytes > 0 ? fmt::format("AES-{}", keyBytes * kBitsPerByte) : std::string("None");
}

int HighestLevel(uint8_t levels) {
  // Bits 0 to 2 stand for levels 1 to 3, and the highest set bit wins: 0b101 gives 3, and no set
  // bit gives 0.
  for (int level = 3; level >= 1; --level) {
    if ((levels & (1u << (level - 1))) != 0) {
      return level;
    }
  }
  return 0;
}

}  // namespace

std::string PeriodText(int64_t seconds) {
  // The largest whole unit is used: 7200 gives "2 h", 120 gives "2 min", and 90 gives "90 s". Zero
  // and negative values stay in seconds.
  if (seconds > 0 && seconds % 3600 == 0) {
    return fmt::format("{} h", seconds / 3600);
  }
  if (seconds > 0 && seconds % 60 == 0) {
    return fmt::format("{} min", seconds / 60);
  }
  return fmt::format("{} s", seconds);
}

PanelRow MakePanelRow(const std::string& account, const dc09::AccountEntry* entry,
                      const dc09::PanelHeard* heard,
                      const std::optional<dc09::Supervision::Watched>& watch, TDateTime now,
                      int64_t monoNowMs) {
  PanelRow row;
  row.account = account;
  if (heard) {
    row.sender = heard->sender;
    row.lastTime = DateTimeText(heard->at);
    row.lastId = heard->id;
    row.sequence = heard->sequence;
    row.answer = heard->answer;
    if (!heard->eventId.empty()) {
      row.event = dc09::EventsText(heard->eventId, heard->events);
      row.eventTime = DateTimeText(heard->eventAt);
    }
    // With a message heard, the cipher shown is that message's; otherwise it is the size of the
    // listed key, if there is one.
    row.encryption = CipherText(heard->encrypted ? heard->keyBytes : 0);
  } else {
    row.encryption = CipherText(entry && entry->key ? entry->key->bytes.size() : 0);
  }

  if (entry && entry->broken) {
    row.rule = "refused: its line in Talvero_dc09.ini cannot be read";
    row.fault = true;
  } else if (entry) {
    row.rule = entry->key ? "required" : "plain only";
  } else {
    row.rule = heard && heard->encrypted ? "port key, not listed" : "not listed";
  }

  if (watch) {
    // Integer division drops leftover milliseconds, so 90500 ms is shown as 90 s.
    const int64_t periodSeconds = watch->periodMs / 1000;
    row.level = HighestLevel(watch->levels);
    if (row.level > 0) {
      row.watch = PanelWatch::Trouble;
      row.fault = true;
      // The monotonic moment of its last message, on the local clock.
      const TDateTime silentSince{now.ms - (monoNowMs - watch->heardMs)};
      row.supervision = fmt::format("TROUBLE L{}: silent since {} (every {})", row.level,
                                    DateTimeText(silentSince), PeriodText(periodSeconds));
    } else {
      row.watch = PanelWatch::Ok;
      row.supervision = fmt::format("OK, every {}", PeriodText(periodSeconds));
    }
  } else if (entry && !entry->broken && entry->supervision.count() > 0 &&
             account.size() > dc09::PanelSupervisor::kLineAccountSize) {
    row.supervision = fmt::format("Not supervised: the account is longer than {} characters",
                                  dc09::PanelSupervisor::kLineAccountSize);
  } else {
    row.supervision = "Not supervised";
  }
  return row;
}

std::vector<std::string> PanelAccountList(const dc09::Keys& keys,
                                          const dc09::PanelAccounts& heard) {
  std::vector<std::string> accounts;
  accounts.reserve(keys.accounts.size() + heard.All().size());
  // Both are maps by upper-case account: a merge keeps the order.
  auto listed = keys.accounts.begin();
  auto taken = heard.All().begin();
  while (listed != keys.accounts.end() || taken != heard.All().end()) {
    // The listed account is taken when the heard list is done or the listed key is not greater; on
    // equal keys the heard one is skipped, so each account appears once. For example, listed {A,
    // C} and heard {B, C} give A, B, C.
    if (taken == heard.All().end() ||
        (listed != keys.accounts.end() && listed->first <= taken->first)) {
      if (taken != heard.All().end() && listed->first == taken->first) {
        ++taken;
      }
      accounts.push_back((listed++)->first);
    } else {
      accounts.push_back((taken++)->first);
    }
  }
  return accounts;
}

}  // namespace talvero
