#include "station/head_refusal.hpp"

#include <algorithm>

namespace talvero {

std::chrono::milliseconds HeadRefusal::Nak(int64_t monotonicMs, TDateTime at) {
  if (naks_ == 0) {
    firstNakMs_ = monotonicMs;
    firstNakAt_ = at;
  }
  lastNakAt_ = at;
  ++naks_;
  // Doubling stops long before it could overflow: the cap is reached at the fourth NAK.
  const int doublings = std::min(naks_ - 1, 8);
  return std::min(kFirstPause * (1 << doublings), kLongestPause);
}

std::chrono::milliseconds HeadRefusal::RefusedFor(int64_t monotonicMs) const {
  if (naks_ == 0) {
    return std::chrono::milliseconds{0};
  }
  return std::chrono::milliseconds{monotonicMs - firstNakMs_};
}

}  // namespace talvero
