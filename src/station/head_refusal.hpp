#pragma once

#include <chrono>
#include <cstdint>

#include "base/date_time.hpp"

namespace talvero {

// The monitoring software's refusal of the line at the head: its NAKs with no
// other answer between. A busy monitoring software may refuse everything for
// a moment, so a refused line waits a pause that grows before it goes out
// again, and is set aside only once it has been refused for a long time.
class HeadRefusal {
 public:
  static constexpr std::chrono::milliseconds kFirstPause{1000};
  // The normal re-send period: a refused line is never written less often.
  static constexpr std::chrono::milliseconds kLongestPause{5000};
  // From its first NAK, after which a line still refused is set aside.
  static constexpr std::chrono::milliseconds kSetAsideAfter{60000};

  // Counts a NAK; gives the pause before the line goes out again: 1, 2, 4,
  // then 5 s.
  std::chrono::milliseconds Nak(int64_t monotonicMs, TDateTime at);
  void Reset() { *this = HeadRefusal{}; }

  bool Refusing() const { return naks_ > 0; }
  // Since the first NAK, on the monotonic clock (zero while not refusing).
  std::chrono::milliseconds RefusedFor(int64_t monotonicMs) const;
  bool LongEnough(int64_t monotonicMs) const {
    return Refusing() && RefusedFor(monotonicMs) >= kSetAsideAfter;
  }
  int Naks() const { return naks_; }
  TDateTime FirstNakAt() const { return firstNakAt_; }
  TDateTime LastNakAt() const { return lastNakAt_; }

 private:
  int naks_ = 0;
  int64_t firstNakMs_ = 0;
  TDateTime firstNakAt_;
  TDateTime lastNakAt_;
};

}  // namespace talvero
