/*
 * Drives RepeatedFailure through a scripted run of working and failing operations and checks which
 * error lines it writes under its "Journal" name. A new cause is reported at once. Its repeats are
 * reported only as a count: when another cause takes over, when the operation works again, or
 * after every kNoteEvery repeats of a cause that lasts.
 */
#include "base/repeated_failure.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/recording_logger.hpp"

namespace talvero {
namespace {

using testing::RecordingLogger;
using Kind = RecordingLogger::Kind;
using Lines = std::vector<std::string>;

TEST(RepeatedFailure, OneLinePerCauseThenItsCount) {
  struct Step {
    const char* failure;  // null: the operation works
    Lines reported;       // what this step adds to "Errors"
  };
  const Step steps[] = {
      {nullptr, {}},
      {"disk full", {"Journal|disk full"}},
      {"disk full", {}},
      {"disk full", {}},
      {"read-only",
       {"Journal|disk full (failed 2 more time(s) before another failure)", "Journal|read-only"}},
      {nullptr, {}},  // a single failure has no repeats to count
      {"read-only", {"Journal|read-only"}},
      {"read-only", {}},
      {nullptr, {"Journal|read-only (failed 1 more time(s) before it worked again)"}},
      {nullptr, {}},
  };
  RecordingLogger log;
  RepeatedFailure failure(log, "Journal");
  size_t before = 0;
  int step = 0;
  for (const Step& s : steps) {
    const bool worked = failure.Guarded([&] {
      if (s.failure != nullptr) {
        throw std::runtime_error(s.failure);
      }
    });
    EXPECT_EQ(worked, s.failure == nullptr) << step;
    const Lines all = log.Texts(Kind::Err);
    // Only the lines added since the previous step are compared, so each step's expectation holds
    // just its own output; before keeps the number of lines already seen.
    EXPECT_EQ(Lines(all.begin() + static_cast<long>(before), all.end()), s.reported) << step;
    before = all.size();
    ++step;
  }
}

TEST(RepeatedFailure, ALastingCauseIsCountedEveryThousandRepeats) {
  RecordingLogger log;
  RepeatedFailure failure(log, "Journal");
  // The loop makes 2 * kNoteEvery + 1 calls. The first call reports the cause, and each further
  // batch of kNoteEvery repeats adds one count line. With the 1000 that the expected text shows,
  // 2001 failures give exactly three lines.
  for (uint64_t i = 0; i <= 2 * RepeatedFailure::kNoteEvery; ++i) {
    failure.Failed("disk full");
  }
  EXPECT_EQ(log.Texts(Kind::Err),
            (Lines{"Journal|disk full", "Journal|disk full (failed 1000 more time(s) so far)",
                   "Journal|disk full (failed 1000 more time(s) so far)"}));
}

}  // namespace
}  // namespace talvero
