#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "base/clock.hpp"
#include "base/timer.hpp"

namespace talvero::testing {

// A clock and timers that move only when the test advances them, so rules of
// seconds and minutes are tested without sleeping. Timers run on the
// monotonic clock, as real ones do, and fire in due order, each seeing the
// clocks at its due time.
class VirtualTime final : public Clock, public TimerFactory {
 public:
  explicit VirtualTime(TDateTime start);
  ~VirtualTime() override;

  TDateTime Now() const override { return TDateTime{monotonicMs_ + wallOffsetMs_}; }
  int64_t MonotonicMs() const override { return monotonicMs_; }
  std::unique_ptr<Timer> MakeTimer(TimerKind kind, std::function<void()> onTick) override;

  void Advance(std::chrono::milliseconds span);
  // Sets the wall clock; the monotonic clock and the timers stay (a jump of
  // the wall clock, as when it is set or daylight saving time begins).
  void SetNow(TDateTime moment) { wallOffsetMs_ = moment.ms - monotonicMs_; }
  size_t PendingTimers() const { return due_.size(); }

 private:
  class VirtualTimer;
  friend class VirtualTimer;

  void Schedule(VirtualTimer* timer, int64_t dueMs);
  void Cancel(VirtualTimer* timer);

  int64_t monotonicMs_ = 0;
  int64_t wallOffsetMs_;  // the wall clock less the monotonic clock
  uint64_t sequence_ = 0;
  // (due time, sequence) -> timer: equal due times fire in scheduling order.
  std::map<std::pair<int64_t, uint64_t>, VirtualTimer*> due_;
};

// Builds a local date and time for test fixtures; throws on bad parts, so the test fails.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int millisecond = 0);

}  // namespace talvero::testing
