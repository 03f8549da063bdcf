#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace talvero {

// How often one page's messages are read: a burst of `burst` at once, then
// one each `interval`. Reading waits instead of refusing, so a page that asks
// too fast only slows itself; its messages wait in its own socket.
class WebRequestPace {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  WebRequestPace(size_t burst, std::chrono::milliseconds interval)
      : spare_(static_cast<std::chrono::milliseconds::rep>(burst > 0 ? burst - 1 : 0)),
        interval_(interval) {}

  // Counts one message read at now; answers how long to wait before reading
  // the next one.
  std::chrono::milliseconds Take(TimePoint now) {
    // The time at which the page would be even had it kept to one per interval.
    due_ = std::max(due_, now) + interval_;
    const TimePoint next = due_ - interval_ * spare_;
    return next > now ? std::chrono::ceil<std::chrono::milliseconds>(next - now)
                      : std::chrono::milliseconds(0);
  }

 private:
  std::chrono::milliseconds::rep spare_;  // messages of the burst beyond the one read now
  std::chrono::milliseconds interval_;
  TimePoint due_{};
};

}  // namespace talvero
