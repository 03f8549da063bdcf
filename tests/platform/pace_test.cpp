#include "platform/pace.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace {

using std::chrono::milliseconds;

TEST(Pace, ABurstGoesAtOnceThenOneMessageEachInterval) {
  Pace pace({3, milliseconds(50)});
  const Pace::TimePoint start{std::chrono::seconds(100)};
  EXPECT_EQ(pace.Take(start), milliseconds(0));
  EXPECT_EQ(pace.Take(start), milliseconds(0));
  // The third empties the burst: the next waits one interval.
  EXPECT_EQ(pace.Take(start), milliseconds(50));
  EXPECT_EQ(pace.Take(start + milliseconds(50)), milliseconds(50));
  // A page that keeps asking faster only makes its own wait longer.
  EXPECT_EQ(pace.Take(start + milliseconds(60)), milliseconds(90));

  // Quiet for a while, the burst is whole again, and no more than whole.
  const auto later = start + std::chrono::seconds(10);
  EXPECT_EQ(pace.Take(later), milliseconds(0));
  EXPECT_EQ(pace.Take(later), milliseconds(0));
  EXPECT_EQ(pace.Take(later), milliseconds(50));
}

}  // namespace
}  // namespace talvero
