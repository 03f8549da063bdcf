/*
 * Keeps, for each watched account, its period, when it was last heard on the monotonic clock, and
 * a bit set of the trouble levels raised. Restore turns a former run's UTC times into monotonic
 * ones and must come before SetPeriods, which rebuilds the watched set while keeping existing
 * watches. Heard clears an account's levels, Check raises those now due, and NextDueMs tells when
 * to check again. Records turns the times back into UTC for saving, and changed_ marks that the
 * records need writing again.
 */
#include "dc09/supervision.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace talvero::dc09 {

void Supervision::Restore(const std::vector<HeardRecord>& records, int64_t utcNowMs,
                          int64_t monoNowMs) {
  for (const HeardRecord& record : records) {
    // A record from the future (the clock set back since) counts as heard now.
    const int64_t silentMs = std::max<int64_t>(0, utcNowMs - record.heardUtcMs);
    // The period stays 0 until SetPeriods sets it.
    watches_[record.account] = Watch{0, monoNowMs - silentMs, record.levels};
  }
}

void Supervision::SetPeriods(const std::map<std::string, std::chrono::seconds>& periods,
                             int64_t monoNowMs) {
  std::unordered_map<std::string, Watch> watches;
  for (const auto& [account, period] : periods) {
    // A zero or negative period leaves the account unwatched.
    if (period.count() <= 0) {
      continue;
    }
    const auto found = watches_.find(account);
    // An existing watch, a restored one included, keeps its last-heard time and levels; only its
    // period is replaced.
    Watch watch = found != watches_.end() ? found->second : Watch{0, monoNowMs, 0};
    watch.periodMs = std::chrono::duration_cast<std::chrono::milliseconds>(period).count();
    watches.emplace(account, watch);
  }
  // Accounts added or dropped: the file follows.
  changed_ = true;
  watches_ = std::move(watches);
}

bool Supervision::Heard(std::string_view upperAccount, int64_t monoNowMs) {
  // The account is looked up exactly as given, so callers pass it in upper case.
  const auto found = watches_.find(std::string(upperAccount));
  if (found == watches_.end()) {
    return false;
  }
  Watch& watch = found->second;
  watch.heardMs = monoNowMs;
  changed_ = true;
  // Clears every level and tells whether any was set.
  return std::exchange(watch.levels, uint8_t{0}) != 0;
}

std::optional<int64_t> Supervision::DueMs(const Watch& watch) {
  for (size_t level = 0; level < kLevelFactors.size(); ++level) {
    if ((watch.levels & (1u << level)) == 0) {
      // The first level not yet raised is the next one due: with a 900 s period and level 1
      // raised, level 2 falls due 3600000 ms after heardMs.
      return watch.heardMs + watch.periodMs * kLevelFactors[level];
    }
  }
  return std::nullopt;
}

std::vector<Supervision::Raised> Supervision::Check(int64_t monoNowMs) {
  std::vector<Raised> raised;
  for (auto& [account, watch] : watches_) {
    for (size_t level = 0; level < kLevelFactors.size(); ++level) {
      const auto bit = static_cast<uint8_t>(1u << level);
      // A long silence can raise several levels in one call: 20 periods of silence raise levels 1,
      // 2 and 3 together.
      if ((watch.levels & bit) == 0 &&
          monoNowMs - watch.heardMs >= watch.periodMs * kLevelFactors[level]) {
        watch.levels |= bit;
        changed_ = true;
        // The period is reported in whole seconds, truncated.
        raised.push_back(Raised{account, static_cast<int>(level + 1),
                                std::chrono::seconds(watch.periodMs / 1000)});
      }
    }
  }
  // In the order of the accounts and levels, whatever the map's order.
  std::sort(raised.begin(), raised.end(), [](const Raised& a, const Raised& b) {
    return std::tie(a.account, a.level) < std::tie(b.account, b.level);
  });
  return raised;
}

std::optional<int64_t> Supervision::NextDueMs() const {
  std::optional<int64_t> next;
  for (const auto& entry : watches_) {
    const std::optional<int64_t> due = DueMs(entry.second);
    if (due && (!next || *due < *next)) {
      next = due;
    }
  }
  return next;
}

std::vector<HeardRecord> Supervision::Records(int64_t utcNowMs, int64_t monoNowMs) const {
  std::vector<HeardRecord> records;
  records.reserve(watches_.size());
  for (const auto& [account, watch] : watches_) {
    // An account heard 5000 ms before the monotonic now is recorded at utcNowMs - 5000.
    records.push_back(HeardRecord{account, utcNowMs - (monoNowMs - watch.heardMs), watch.levels});
  }
  std::sort(records.begin(), records.end(),
            [](const HeardRecord& a, const HeardRecord& b) { return a.account < b.account; });
  return records;
}

uint8_t Supervision::Levels(std::string_view upperAccount) const {
  const auto found = watches_.find(std::string(upperAccount));
  return found == watches_.end() ? 0 : found->second.levels;
}

std::optional<Supervision::Watched> Supervision::WatchOf(std::string_view upperAccount) const {
  const auto found = watches_.find(std::string(upperAccount));
  if (found == watches_.end()) {
    return std::nullopt;
  }
  return Watched{found->second.periodMs, found->second.heardMs, found->second.levels};
}

}  // namespace talvero::dc09
