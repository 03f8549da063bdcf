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

// 200 addresses at a few frames a second each stay within their own shares;
// together they still get no more than the minute's lines.
TEST(RejectionLimiterTest, AllSendersTogetherGetTheLinesOfAMinuteAtMost) {
  RejectionLimiter limiter;
  const TDateTime start = At(2024, 3, 7, 9, 0, 0);
  int written = 0;
  for (int second = 0; second < 60; ++second) {
    for (int sender = 0; sender < 200; ++sender) {
      written +=
          limiter.Admit("10.3.0." + std::to_string(sender), Later(start, second * 1000 + sender))
              ? 1
              : 0;
    }
  }
  EXPECT_EQ(written, RejectionLimiter::kLinesPerMinute);
  // The next minute has its lines again.
  EXPECT_TRUE(limiter.Admit("10.3.0.1", Later(start, 60 * 1000)));
}

// The counts of a second are one line per sender while they are few, and one
// line for all once there are many.
TEST(RejectionLimiterTest, ManySendersCountedInASecondShareOneCountLine) {
  struct Case {
    size_t senders;
    bool others;
    Lines expected;
  };
  const Case cases[] = {
      {2,
       false,
       {"... 1 more rejected frames from 10.4.0.0", "... 1 more rejected frames from 10.4.0.1"}},
      {RejectionLimiter::kCountLines + 1, false, {"... 5 more rejected frames from 5 senders"}},
      {RejectionLimiter::kAddresses, true, {"... 86 more rejected frames from 65 or more senders"}},
  };
  // With every address of the table, the minute's lines run out at the 61st:
  // 60 left out one frame each, the last four all six, the rest two.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.senders);
    RejectionLimiter limiter;
    const TDateTime now = At(2024, 3, 7, 9, 0, 0);
    for (size_t sender = 0; sender < c.senders; ++sender) {
      for (int frame = 0; frame <= RejectionLimiter::kLinesPerSecond; ++frame) {
        limiter.Admit("10.4.0." + std::to_string(sender), now);
      }
    }
    if (c.others) {
      for (int frame = 0; frame < 2; ++frame) {
        limiter.Admit("10.5.0.1", now);
      }
    }
    EXPECT_EQ(limiter.TakeCountLines(Later(now, 1000)), c.expected);
  }
}

}  // namespace
}  // namespace talvero
