#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "base/logger.hpp"
#include "base/repeated_failure.hpp"
#include "base/timer.hpp"
#include "dc09/keys_file.hpp"
#include "dc09/supervision.hpp"
#include "engine/settings.hpp"

namespace talvero::dc09 {

// The supervision of the panels' accounts, on the host's timers: a silent
// account's trouble lines and its restore line go to the station queue in the
// shape the units' communication trouble uses, and what a later run needs is
// kept in the home (kHeardFileName).
//
//   Open ---> file read (damaged: an "Errors" line, every account from now)
//   SetKeys -> the accounts with a period
//   Heard ---> restore line when in trouble; the file within kSaveDelay
//   timer ---> levels reached: trouble lines, the file at once
//   Stop ----> the file, when something changed
//
// Runs on the host's event thread; never throws.
class PanelSupervisor {
 public:
  using QueueLine = std::function<void(std::string line)>;
  // How long a change waits before the file is written: one write for a
  // storm of messages; a crash loses at most this much of the accounts' last
  // messages (their silence after a restart counts from a little earlier).
  static constexpr std::chrono::milliseconds kSaveDelay{1000};
  // The trouble lines carry a Contact ID account: four characters.
  static constexpr size_t kLineAccountSize = 4;

  // clock: the monotonic clock; utcClock: the wall clock in UTC, for the file.
  PanelSupervisor(const Clock& clock, const Clock& utcClock, TimerFactory& timers, Logger& log,
                  const Settings& settings, std::filesystem::path file, QueueLine queue);

  // Reads the file a former run left; the start-up delay counts from now.
  void Open() noexcept;
  void SetKeys(const Keys& keys) noexcept;
  // A message of the account was taken.
  void Heard(std::string_view account) noexcept;
  // An orderly stop: the file, when a change waits.
  void Stop() noexcept;

  const Supervision& State() const { return supervision_; }
  // Told of each account a level was raised for (the monitor's row changes).
  void SetLevelsRaised(std::function<void(const std::string& account)> told) {
    levelsRaised_ = std::move(told);
  }

 private:
  struct LineNumbers {
    int receiver = 0;
    int line = 0;
  };
  void Tick();
  void Schedule();
  void Save() noexcept;
  std::string LineAccount(const std::string& account) const;
  LineNumbers NumbersOf(const std::string& account) const;

  const Clock& clock_;
  const Clock& utcClock_;
  Logger& log_;
  const Settings& settings_;
  const std::filesystem::path file_;
  QueueLine queue_;
  std::function<void(const std::string& account)> levelsRaised_;
  Supervision supervision_;
  std::map<std::string, LineNumbers> numbers_;  // accounts whose own numbers the keys file sets
  int64_t openedMs_ = 0;
  RepeatedFailure saveFailure_;
  std::unique_ptr<Timer> checkTimer_;
  std::unique_ptr<Timer> saveTimer_;
};

}  // namespace talvero::dc09
