/*
 * Tests the refusal tracker of the queue head: each Nak returns the pause before the next resend
 * and records the NAK with its time, LongEnough turns true a minute after the first NAK, and Reset
 * starts the count over.
 */
#include "station/head_refusal.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace talvero {
namespace {

using namespace std::chrono_literals;

TEST(HeadRefusal, ThePauseDoublesUpToTheResendPeriod) {
  // Doubling from 1s would give 8s after 4s, so from the fourth NAK on the pause is held at the 5s
  // cap.
  const std::chrono::milliseconds pauses[] = {1s, 2s, 4s, 5s, 5s, 5s, 5s, 5s, 5s, 5s, 5s, 5s};
  HeadRefusal refusal;
  int64_t now = 1000;
  for (const auto pause : pauses) {
    EXPECT_EQ(refusal.Nak(now, TDateTime{now}), pause) << refusal.Naks();
    now += pause.count();
  }
  // Far past the cap, the doubling must not overflow into a short pause.
  for (int nak = 0; nak < 100; ++nak) {
    EXPECT_EQ(refusal.Nak(now, TDateTime{now}), 5s);
  }
}

TEST(HeadRefusal, LongEnoughAMinuteAfterTheFirstNak) {
  HeadRefusal refusal;
  EXPECT_FALSE(refusal.LongEnough(1'000'000));
  refusal.Nak(10'000, TDateTime{7});
  refusal.Nak(50'000, TDateTime{8});
  EXPECT_FALSE(refusal.LongEnough(69'999));
  // The minute counts from the clock value of the first Nak, not the last: 10'000 + 60'000 =
  // 70'000.
  EXPECT_TRUE(refusal.LongEnough(70'000));
  EXPECT_EQ(refusal.Naks(), 2);
  EXPECT_EQ(refusal.FirstNakAt(), TDateTime{7});
  EXPECT_EQ(refusal.LastNakAt(), TDateTime{8});
  refusal.Reset();
  EXPECT_FALSE(refusal.LongEnough(1'000'000));
  EXPECT_EQ(refusal.Nak(2'000'000, TDateTime{9}), 1s);
}

}  // namespace
}  // namespace talvero
