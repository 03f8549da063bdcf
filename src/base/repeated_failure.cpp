#include "base/repeated_failure.hpp"

#include <fmt/format.h>

#include "base/guard.hpp"

namespace talvero {

void RepeatedFailure::Failed(std::string_view failure) noexcept {
  try {
    if (failing_ && failure == cause_) {
      if (++repeats_ == kNoteEvery) {
        ReportRepeats("so far");
      }
      return;
    }
    ReportRepeats("before another failure");
    cause_ = failure;
    failing_ = true;
    ReportFailure(log_, procName_, failure);
  } catch (...) {
    ReportFailure(log_, procName_, failure);  // no room to remember the cause
  }
}

void RepeatedFailure::Succeeded() noexcept {
  if (!failing_) {
    return;
  }
  ReportRepeats("before it worked again");
  failing_ = false;
  cause_.clear();
}

void RepeatedFailure::ReportRepeats(std::string_view when) noexcept {
  if (repeats_ == 0) {
    return;
  }
  try {
    ReportFailure(log_, procName_,
                  fmt::format("{} (failed {} more time(s) {})", cause_, repeats_, when));
  } catch (...) {
    // fmt could not allocate: the count is lost, the failure was reported.
  }
  repeats_ = 0;
}

}  // namespace talvero
