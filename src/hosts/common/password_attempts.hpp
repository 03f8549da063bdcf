#pragma once

#include <chrono>

#include "base/clock.hpp"

namespace talvero {

// How fast the admin password may be tried, by every page of the process
// together: the first three wrong answers in a row are taken at once; after
// them each further answer is taken no sooner than 1 s after the one before,
// the gap doubling with each wrong answer up to 60 s, until a right answer.
// Answers that come sooner are not taken, and do not count.
class PasswordAttempts {
 public:
  static constexpr int kFreeWrongAnswers = 3;
  static constexpr std::chrono::milliseconds kFirstGap{1'000};
  static constexpr std::chrono::milliseconds kLongestGap{60'000};

  explicit PasswordAttempts(const Clock& clock) : clock_(clock) {}

  // Zero when an answer is taken now; otherwise how long until one is.
  std::chrono::milliseconds Wait() const;
  // A taken answer, right or wrong.
  void Answered(bool right);

  int WrongInARow() const { return wrongInARow_; }

 private:
  std::chrono::milliseconds Gap() const;

  const Clock& clock_;
  int wrongInARow_ = 0;
  TDateTime lastAnswer_;
};

}  // namespace talvero
