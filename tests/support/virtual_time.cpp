/*
 * Implements the test clock: each running timer has one entry in a map ordered by due time and
 * then sequence. Advance takes entries from that map one at a time. Before each timer fires, it
 * sets the monotonic clock to that timer's due time, so the handler and anything it reads see the
 * clocks at that moment. A periodic timer schedules its next due time before its handler runs, and
 * a one-shot timer marks itself stopped. Stop, a restart and the destructor remove the timer's
 * entry.
 */
#include "support/virtual_time.hpp"

#include <stdexcept>

namespace talvero::testing {

class VirtualTime::VirtualTimer final : public Timer {
 public:
  VirtualTimer(VirtualTime& owner, TimerKind kind, std::function<void()> onTick)
      : owner_(owner), kind_(kind), onTick_(std::move(onTick)) {}
  ~VirtualTimer() override { Stop(); }

  void Start(std::chrono::milliseconds interval) override {
    // Stopping first removes any pending entry, so restarting a running timer leaves only the new
    // due time in the map.
    Stop();
    interval_ = interval;
    running_ = true;
    owner_.Schedule(this, owner_.monotonicMs_ + interval_.count());
  }

  void Stop() override {
    if (running_) {
      owner_.Cancel(this);
      running_ = false;
    }
  }

  bool Running() const override { return running_; }

  void Fire() {
    if (kind_ == TimerKind::Periodic) {
      // Scheduling happens before the handler runs, so the handler can still Stop or restart the
      // timer. The 1 ms floor keeps a zero interval from being due at the same moment again, which
      // would fire it forever inside one Advance.
      owner_.Schedule(this, owner_.monotonicMs_ + std::max<int64_t>(interval_.count(), 1));
    } else {
      running_ = false;
    }
    const auto onTick = onTick_;  // the handler may destroy its own timer
    onTick();
  }

 private:
  VirtualTime& owner_;
  TimerKind kind_;
  std::function<void()> onTick_;
  std::chrono::milliseconds interval_{0};
  bool running_ = false;
};

VirtualTime::VirtualTime(TDateTime start) : wallOffsetMs_(start.ms) {}

VirtualTime::~VirtualTime() = default;

std::unique_ptr<Timer> VirtualTime::MakeTimer(TimerKind kind, std::function<void()> onTick) {
  return std::make_unique<VirtualTimer>(*this, kind, std::move(onTick));
}

void VirtualTime::Schedule(VirtualTimer* timer, int64_t dueMs) {
  due_.emplace(std::make_pair(dueMs, sequence_++), timer);
}

void VirtualTime::Cancel(VirtualTimer* timer) {
  // The map is keyed by time rather than by timer, so every entry is checked.
  for (auto it = due_.begin(); it != due_.end();) {
    it = it->second == timer ? due_.erase(it) : std::next(it);
  }
}

void VirtualTime::Advance(std::chrono::milliseconds span) {
  const int64_t end = monotonicMs_ + span.count();
  // Example: clock at 0, a periodic timer of 300 ms, Advance(1000): it fires at 300, 600 and 900,
  // the clock ends at 1000 and the next entry is due at 1200.
  while (!due_.empty() && due_.begin()->first.first <= end) {
    auto first = due_.begin();
    VirtualTimer* timer = first->second;
    monotonicMs_ = first->first.first;
    // The entry is erased before Fire, so the rescheduling and any Stop inside the handler act on
    // a map without it.
    due_.erase(first);
    timer->Fire();
  }
  monotonicMs_ = end;
}

TDateTime At(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  const auto moment = EncodeDateTime({year, month, day, hour, minute, second, millisecond});
  // EncodeDateTime gives an empty optional for parts that form no valid moment.
  if (!moment) {
    throw std::invalid_argument("At: not a valid date and time");
  }
  return *moment;
}

}  // namespace talvero::testing
