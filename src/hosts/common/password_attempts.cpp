#include "hosts/common/password_attempts.hpp"

#include <algorithm>

namespace talvero {

std::chrono::milliseconds PasswordAttempts::Gap() const {
  if (wrongInARow_ < kFreeWrongAnswers) {
    return std::chrono::milliseconds(0);
  }
  // Doubling past 60 s ends at 60 s: no need to shift further than that.
  const int doublings = std::min(wrongInARow_ - kFreeWrongAnswers, 16);
  return std::min(kFirstGap * (int64_t{1} << doublings), kLongestGap);
}

std::chrono::milliseconds PasswordAttempts::Wait() const {
  const std::chrono::milliseconds gap = Gap();
  if (gap.count() == 0) {
    return gap;
  }
  const int64_t passed = clock_.Now().ms - lastAnswer_.ms;
  // A clock set back behind the last answer must not lock the operator out
  // until it has caught up again: the wait is over then.
  if (passed < 0) {
    return std::chrono::milliseconds(0);
  }
  return std::chrono::milliseconds(std::max<int64_t>(0, gap.count() - passed));
}

void PasswordAttempts::Answered(bool right) {
  wrongInARow_ = right ? 0 : wrongInARow_ + 1;
  lastAnswer_ = clock_.Now();
}

}  // namespace talvero
