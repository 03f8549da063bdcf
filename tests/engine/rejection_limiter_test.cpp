#include "engine/rejection_limiter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/virtual_time.hpp"

namespace talvero {
namespace {

using testing::At;
using Lines = std::vector<std::string>;

TDateTime Later(TDateTime moment, int64_t ms) {
  return TDateTime{moment.ms + ms};
}

TEST(RejectionLimiterTest, FiveLinesASecondForOneSenderAndOneLineForTheRest) {
  RejectionLimiter limiter;
  const TDateTime start = At(2024, 3, 7, 9, 0, 0, 100);
  int written = 0;
  for (int i = 0; i < 100; ++i) {
    written += limiter.Admit("10.0.0.5", Later(start, i * 8)) ? 1 : 0;
  }
  EXPECT_EQ(written, RejectionLimiter::kLinesPerSecond);
  EXPECT_TRUE(limiter.CountsWaiting());
  // Nothing is told before the second is over.
  EXPECT_EQ(limiter.TakeCountLines(Later(start, 899)), Lines{});
  EXPECT_EQ(limiter.TakeCountLines(Later(start, 900)),
            Lines{"... 95 more rejected frames from 10.0.0.5"});
  EXPECT_FALSE(limiter.CountsWaiting());
  EXPECT_EQ(limiter.TakeCountLines(Later(start, 5000)), Lines{});
  // A new second, a new share.
  EXPECT_TRUE(limiter.Admit("10.0.0.5", Later(start, 5000)));
}

TEST(RejectionLimiterTest, EachSenderHasItsOwnShare) {
  RejectionLimiter limiter;
  const TDateTime now = At(2024, 3, 7, 9, 0, 0);
  for (int i = 0; i < 7; ++i) {
    limiter.Admit("10.0.0.5", now);
  }
  for (int i = 0; i < RejectionLimiter::kLinesPerSecond; ++i) {
    EXPECT_TRUE(limiter.Admit("10.0.0.6", now)) << i;
  }
  EXPECT_FALSE(limiter.Admit("10.0.0.6", now));
  EXPECT_EQ(limiter.TakeCountLines(Later(now, 1000)),
            (Lines{"... 2 more rejected frames from 10.0.0.5",
                   "... 1 more rejected frames from 10.0.0.6"}));
}

TEST(RejectionLimiterTest, TheTableOfSendersIsBoundedAndTheRestShareOneEntry) {
  RejectionLimiter limiter;
  const TDateTime now = At(2024, 3, 7, 9, 0, 0);
  for (size_t sender = 0; sender < RejectionLimiter::kAddresses; ++sender) {
    EXPECT_TRUE(limiter.Admit("10.1.0." + std::to_string(sender), now));
  }
  // Spoofed addresses beyond the table share the entry of "other senders".
  int written = 0;
  for (int sender = 0; sender < 1000; ++sender) {
    written += limiter.Admit(
                   "10.2." + std::to_string(sender / 256) + "." + std::to_string(sender % 256), now)
                   ? 1
                   : 0;
  }
  EXPECT_EQ(written, RejectionLimiter::kLinesPerSecond);
  EXPECT_EQ(limiter.TakeCountLines(Later(now, 1000)),
            Lines{"... 995 more rejected frames from other senders"});
}

TEST(RejectionLimiterTest, AClockSetBackStartsANewSecond) {
  RejectionLimiter limiter;
  const TDateTime now = At(2024, 3, 7, 9, 0, 0);
  for (int i = 0; i < 6; ++i) {
    limiter.Admit("10.0.0.5", now);
  }
  EXPECT_EQ(limiter.TakeCountLines(Later(now, -3600 * 1000)),
            Lines{"... 1 more rejected frames from 10.0.0.5"});
  EXPECT_TRUE(limiter.Admit("10.0.0.5", Later(now, -3600 * 1000)));
}

}  // namespace
}  // namespace talvero
