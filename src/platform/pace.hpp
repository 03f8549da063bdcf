#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace talvero {

// A burst of so many at once, then one each interval.
struct PaceLimit {
  size_t burst = 1;
  std::chrono::milliseconds interval{0};
};

// How often something may happen: a burst at once, then one each interval;
// a page's messages are read, and a source's handshakes and requests taken, at
// such a pace. Waiting instead of refusing: a peer that asks too fast only
// slows itself, its bytes wait in its own socket.
class Pace {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit Pace(PaceLimit limit)
      : spare_(static_cast<std::chrono::milliseconds::rep>(limit.burst > 0 ? limit.burst - 1 : 0)),
        interval_(limit.interval) {}

  // Counts one at now; answers how long the next must wait.
  std::chrono::milliseconds Take(TimePoint now) {
    // The time at which the page would be even had it kept to one per interval.
    due_ = std::max(due_, now) + interval_;
    const TimePoint next = ReadyAt();
    return next > now ? std::chrono::ceil<std::chrono::milliseconds>(next - now)
                      : std::chrono::milliseconds(0);
  }

  // From when the next one may go without waiting.
  TimePoint ReadyAt() const { return due_ - interval_ * spare_; }
  // Whether the whole burst is there again: forgetting the pace now loses nothing.
  bool Rested(TimePoint now) const { return due_ <= now; }

 private:
  std::chrono::milliseconds::rep spare_;  // messages of the burst beyond the one read now
  std::chrono::milliseconds interval_;
  TimePoint due_{};
};

}  // namespace talvero
