/*
 * Drives the account supervision from the host's monotonic clock and one-shot timers. It turns
 * raised trouble levels and restores into station lines, and keeps the state in a file written
 * through a delayed save. Open reads the file and starts the start-up delay. SetKeys sets the
 * periods and line numbers. After that, Heard and the check timer's Tick feed the Supervision
 * state, and Schedule rearms the timer from its next due time. Stop writes any pending change.
 */
#include "dc09/panel_supervisor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/guard.hpp"
#include "dc09/heard_file.hpp"
#include "log/separated.hpp"
#include "station/station_line.hpp"

namespace talvero::dc09 {
namespace {

constexpr int64_t kMsPerMinute = 60'000;
// 1970-01-01, where the file's times begin, as the clock's days count.
constexpr int64_t kUnixEpochMs = 25'569 * TDateTime::kMsPerDay;

std::string Upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

}  // namespace

PanelSupervisor::PanelSupervisor(const Clock& clock, const Clock& utcClock, TimerFactory& timers,
                                 Logger& log, const Settings& settings, std::filesystem::path file,
                                 QueueLine queue)
    : clock_(clock),
      utcClock_(utcClock),
      log_(log),
      settings_(settings),
      file_(std::move(file)),
      queue_(std::move(queue)),
      saveFailure_(log, "SaveDc09Heard"),
      checkTimer_(timers.MakeTimer(
          TimerKind::OneShot, [this] { Guarded(log_, "CheckDc09Supervision", [&] { Tick(); }); })),
      saveTimer_(timers.MakeTimer(TimerKind::OneShot, [this] { Save(); })) {}

// The start is stamped before the file is read, so the start-up delay runs even when the read
// fails or throws.
void PanelSupervisor::Open() noexcept {
  openedMs_ = clock_.MonotonicMs();
  Guarded(log_, "ReadDc09Heard", [&] {
    const HeardRead read = ReadHeardFile(file_);
    if (read.refused) {
      // Every account then counts its silence from this start: no trouble
      // comes early, and none later than one period after the start.
      log_.LogErrorText(fmt::format(
          "{} is damaged ({}): every supervised DC-09 account counts its silence from this start",
          file_.string(), *read.refused));
      return;
    }
    if (read.badLines > 0) {
      log_.LogErrorText(fmt::format(
          "{}: {} damaged line(s) left out: their accounts count their silence from this start",
          file_.string(), read.badLines));
    }
    // Hands over both clocks' present times, so that wall-clock times in the file can be placed on
    // the monotonic clock.
    supervision_.Restore(read.records, utcClock_.Now().ms - kUnixEpochMs, clock_.MonotonicMs());
  });
}

void PanelSupervisor::SetKeys(const Keys& keys) noexcept {
  Guarded(log_, "SetDc09Supervision", [&] {
    std::map<std::string, std::chrono::seconds> periods;
    numbers_.clear();
    for (const auto& [account, entry] : keys.accounts) {
      // Broken entries, and periods of zero or less, are left out of supervision altogether.
      if (entry.broken || entry.supervision.count() <= 0) {
        continue;
      }
      if (account.size() > kLineAccountSize) {
        log_.LogImpMsg(fmt::format(
            "!! DC-09: account {} is longer than the 4 characters of a communication-trouble "
            "line: it is not supervised",
            account));
        continue;
      }
      periods.emplace(account, entry.supervision);
      // Both numbers must be set for the account to get its own; otherwise NumbersOf falls back to
      // the settings' receiver and line.
      if (entry.receiver && entry.line) {
        numbers_.emplace(account, LineNumbers{*entry.receiver, *entry.line});
      }
    }
    supervision_.SetPeriods(periods, clock_.MonotonicMs());
    Schedule();
  });
}

void PanelSupervisor::Heard(std::string_view account) noexcept {
  Guarded(log_, "Dc09Heard", [&] {
    const std::string upper = Upper(account);
    // A true result means the account was in trouble and is now restored, so one restore line goes
    // out.
    if (supervision_.Heard(upper, clock_.MonotonicMs())) {
      const LineNumbers numbers = NumbersOf(upper);
      queue_(CommRestoreLine(numbers.receiver, numbers.line, LineAccount(upper)));
      log_.LogAllMsg(fmt::format("[DC-09] [Account {}] - CommRestore", upper));
      // Its next level 1 falls due one period from now: sooner than the
      // next level the timer waited for.
      Schedule();
    }
    // Accounts without supervision change nothing to keep.
    if (supervision_.Changed() && !saveTimer_->Running()) {
      saveTimer_->Start(kSaveDelay);
    }
  });
}

void PanelSupervisor::Stop() noexcept {
  // The timers are stopped first, so that neither fires after the final save.
  saveTimer_->Stop();
  checkTimer_->Stop();
  Save();
}

void PanelSupervisor::Tick() {
  const bool inStartUpDelay =
      clock_.MonotonicMs() - openedMs_ < int64_t{settings_.CommTrStartUpDelay} * kMsPerMinute;
  // Inside the start-up delay no trouble line is raised; Schedule then sets the timer for the end
  // of the delay.
  if (!inStartUpDelay) {
    for (const Supervision::Raised& raised : supervision_.Check(clock_.MonotonicMs())) {
      const LineNumbers numbers = NumbersOf(raised.account);
      queue_(CommTroubleLine(numbers.receiver, numbers.line, LineAccount(raised.account),
                             raised.level));
      log_.LogAllMsg(Separated(fmt::format(
          "[DC-09] [Account {}] - CommTrouble{} ({} s silent)", raised.account, raised.level,
          raised.period.count() * Supervision::kLevelFactors[raised.level - 1])));
      if (levelsRaised_) {
        levelsRaised_(raised.account);
      }
    }
    // A raised level is kept at once: a restart must still restore it.
    Save();
  }
  Schedule();
}

void PanelSupervisor::Schedule() {
  const int64_t now = clock_.MonotonicMs();
  const std::optional<int64_t> due = supervision_.NextDueMs();
  if (!due) {
    checkTimer_->Stop();
    return;
  }
  const int64_t delayEnds = openedMs_ + int64_t{settings_.CommTrStartUpDelay} * kMsPerMinute;
  // With opening at 0 ms, a 5-minute delay, due at 120000 and now at 100000, the timer fires at
  // 300000, after 200000 ms. The 1 ms floor lets a due time already past fire at once.
  const int64_t at = std::max(*due, delayEnds);
  checkTimer_->Start(std::chrono::milliseconds(std::max<int64_t>(at - now, 1)));
}

void PanelSupervisor::Save() noexcept {
  // Taking the changed flag clears it, so a later save with no new change does nothing.
  if (!supervision_.TakeChanged()) {
    return;
  }
  const bool saved = saveFailure_.Guarded([&] {
    WriteHeardFile(file_,
                   supervision_.Records(utcClock_.Now().ms - kUnixEpochMs, clock_.MonotonicMs()));
  });
  if (!saved) {
    // Tried again; the failure's repeats are counted, not written each.
    supervision_.MarkChanged();
    saveTimer_->Start(kSaveDelay);
  }
}

std::string PanelSupervisor::LineAccount(const std::string& account) const {
  // Pads on the left with zeros to four characters: "12" becomes "0012". Longer accounts never
  // reach here, because SetKeys leaves them unsupervised.
  return std::string(kLineAccountSize - std::min(account.size(), kLineAccountSize), '0') + account;
}

PanelSupervisor::LineNumbers PanelSupervisor::NumbersOf(const std::string& account) const {
  const auto found = numbers_.find(account);
  return found != numbers_.end() ? found->second
                                 : LineNumbers{settings_.ReceiverNumber, settings_.LineNumber};
}

}  // namespace talvero::dc09
