#include "hosts/common/password_attempts.hpp"

#include <gtest/gtest.h>

#include "support/virtual_time.hpp"

namespace talvero {
namespace {

using namespace std::chrono_literals;

TEST(PasswordAttempts, AClockSetBackDoesNotLockTheOperatorOut) {
  testing::VirtualTime time(testing::At(2024, 3, 7, 9, 0, 0));
  PasswordAttempts attempts(time);
  for (int i = 0; i < 6; ++i) {
    time.Advance(attempts.Wait());
    attempts.Answered(false);
  }
  EXPECT_EQ(attempts.Wait(), 8000ms);
  time.SetNow(testing::At(2024, 3, 7, 8, 0, 0));
  EXPECT_EQ(attempts.Wait(), 0ms);
  // The count goes on from there: the next wrong answer doubles the gap again.
  attempts.Answered(false);
  EXPECT_EQ(attempts.Wait(), 16000ms);
  attempts.Answered(true);
  EXPECT_EQ(attempts.Wait(), 0ms);
  EXPECT_EQ(attempts.WrongInARow(), 0);
}

}  // namespace
}  // namespace talvero
