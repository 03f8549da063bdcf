/*
 * Keeps each heard account's last message and a set of changes for the monitor to take. Heard and
 * the two Touch calls mark changes, and the listener fires only when the first change arrives with
 * none waiting. TakeChanges empties the set, and the next change fires the listener again.
 * Unlisted accounts stop being added once kMostUnlisted of them exist.
 */
#include "dc09/panel_accounts.hpp"

#include <utility>

namespace talvero::dc09 {

void PanelAccounts::Heard(const std::string& upperAccount, PanelHeard heard, bool listed) {
  auto found = heard_.find(upperAccount);
  if (found == heard_.end()) {
    if (!listed) {
      // A new unlisted account past the cap is dropped unrecorded and marks no change; an account
      // that already has a row is still updated.
      if (unlisted_ >= kMostUnlisted) {
        return;
      }
      ++unlisted_;
    }
    found = heard_.emplace(upperAccount, PanelHeard{}).first;
  }
  PanelHeard& kept = found->second;
  // A message without events keeps the earlier events, their ID and their time.
  if (heard.eventId.empty()) {
    heard.eventId = std::move(kept.eventId);
    heard.events = std::move(kept.events);
    heard.eventAt = kept.eventAt;
  } else if (heard.events.size() > kMostEventBytes) {
    heard.events.resize(kMostEventBytes);
  }
  kept = std::move(heard);
  Touch(upperAccount);
}

void PanelAccounts::Touch(std::string_view upperAccount) {
  const bool waited = Waiting();
  // Once all rows are marked, single accounts are not collected, since the taker redraws
  // everything anyway.
  if (!changes_.all) {
    changes_.accounts.emplace(upperAccount);
  }
  Tell(waited);
}

void PanelAccounts::TouchAll() {
  const bool waited = Waiting();
  changes_.all = true;
  changes_.accounts.clear();
  Tell(waited);
}

const PanelHeard* PanelAccounts::Find(const std::string& upperAccount) const {
  const auto found = heard_.find(upperAccount);
  return found == heard_.end() ? nullptr : &found->second;
}

PanelAccounts::Changes PanelAccounts::TakeChanges() {
  return std::exchange(changes_, Changes{});
}

bool PanelAccounts::Waiting() const {
  return changes_.all || !changes_.accounts.empty();
}

void PanelAccounts::Tell(bool waited) {
  if (!waited && listener_) {
    listener_();
  }
}

}  // namespace talvero::dc09
