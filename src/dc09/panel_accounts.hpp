#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/date_time.hpp"

namespace talvero::dc09 {

// What the receiver last took from an account: a message read whole and, when
// encrypted, opened by its key (refused messages leave no trace here: anyone
// may send them).
struct PanelHeard {
  std::string sender;  // "TCP 10.0.0.5:4001"
  TDateTime at{};      // local time
  std::string id;      // "SIA-DCS", "ADM-CID", "NULL"
  bool encrypted = false;
  size_t keyBytes = 0;  // 16, 24 or 32 when encrypted
  std::string sequence;
  std::string answer;  // "ACK", "NAK", "DUH", or "none" when its lines were not kept
  // The last message that carried events: its ID, the events as sent (after
  // "#acct|", cut at kMostEventBytes) and when it came. A NULL message keeps them.
  std::string eventId;
  std::string events;
  TDateTime eventAt{};
};

// The accounts the receiver has heard, by account in upper case, and which of
// them changed since the monitor last looked. Accounts the keys file does not
// list are kept up to kMostUnlisted, so that a sender inventing accounts
// cannot make the receiver hold without end.
class PanelAccounts {
 public:
  static constexpr size_t kMostUnlisted = 10'000;
  static constexpr size_t kMostEventBytes = 256;

  // The message of an account; listed: the keys file names it.
  void Heard(const std::string& upperAccount, PanelHeard heard, bool listed);
  // The account's row changed otherwise (its supervision).
  void Touch(std::string_view upperAccount);
  // Every row may have changed (the keys file was read again).
  void TouchAll();

  const PanelHeard* Find(const std::string& upperAccount) const;
  const std::map<std::string, PanelHeard>& All() const { return heard_; }

  // The accounts changed since the last take, and whether all of them did.
  struct Changes {
    std::set<std::string> accounts;
    bool all = false;
  };
  Changes TakeChanges();
  // Called when a change comes while none waited to be taken.
  void SetChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  bool Waiting() const;
  void Tell(bool waited);

  std::map<std::string, PanelHeard> heard_;
  size_t unlisted_ = 0;
  Changes changes_;
  std::function<void()> listener_;
};

}  // namespace talvero::dc09
