#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace talvero::dc09 {

// What a former run knew of a supervised account: when it was last heard, on
// the wall clock in UTC (the monotonic clock starts afresh with each boot),
// and the trouble levels raised for it.
struct HeardRecord {
  std::string account;  // upper case
  int64_t heardUtcMs = 0;
  uint8_t levels = 0;  // bit 0: level 1, bit 1: level 2, bit 2: level 3
  bool operator==(const HeardRecord&) const = default;
};

// Which supervised accounts have stayed silent past their period. Silence is
// measured on the monotonic clock, so setting the wall clock raises nothing;
// an account not heard in this run is measured from the time a former run
// recorded, or from the start when there is none.
//
// Levels, as the units' three thresholds: level 1 once silent for the
// period, level 2 for 4 periods, level 3 for 16 (the units' default
// thresholds, 15, 60 and 240 minutes, keep that ratio). One restore clears
// every raised level when the account is heard again.
class Supervision {
 public:
  static constexpr std::array<int64_t, 3> kLevelFactors{1, 4, 16};

  struct Raised {
    std::string account;
    int level = 1;
    std::chrono::seconds period{0};
  };

  // A former run's records, read before the first SetPeriods: their silence
  // counts from heardUtcMs (utcNowMs - heardUtcMs ago, never less than none).
  void Restore(const std::vector<HeardRecord>& records, int64_t utcNowMs, int64_t monoNowMs);
  // The accounts to watch, by upper-case account, with their periods. An
  // account new here counts its silence from now; one no longer listed is
  // forgotten.
  void SetPeriods(const std::map<std::string, std::chrono::seconds>& periods, int64_t monoNowMs);
  // A message of the account was taken. True when levels were raised for it:
  // its restore is due.
  bool Heard(std::string_view upperAccount, int64_t monoNowMs);
  // The levels that are reached by now, each once.
  std::vector<Raised> Check(int64_t monoNowMs);
  // When the next level falls due; none while nothing is watched.
  std::optional<int64_t> NextDueMs() const;
  // What a later run needs, with the wall-clock time of each last message.
  std::vector<HeardRecord> Records(int64_t utcNowMs, int64_t monoNowMs) const;
  // The raised levels of the account, 0 when none or not watched.
  uint8_t Levels(std::string_view upperAccount) const;
  // How a watched account stands: its period, since when it is silent (on
  // the monotonic clock) and its raised levels; nothing when not watched.
  struct Watched {
    int64_t periodMs = 0;
    int64_t heardMs = 0;
    uint8_t levels = 0;
  };
  std::optional<Watched> WatchOf(std::string_view upperAccount) const;
  // Something a later run needs changed since the last TakeChanged.
  bool TakeChanged() { return std::exchange(changed_, false); }
  bool Changed() const { return changed_; }
  // What TakeChanged took was not kept after all.
  void MarkChanged() { changed_ = true; }

 private:
  struct Watch {
    int64_t periodMs = 0;
    int64_t heardMs = 0;  // on the monotonic clock; before now for a former run's silence
    uint8_t levels = 0;
  };
  static std::optional<int64_t> DueMs(const Watch& watch);

  std::unordered_map<std::string, Watch> watches_;
  bool changed_ = false;
};

}  // namespace talvero::dc09
