#pragma once

#include <cstdint>

#include "base/date_time.hpp"

namespace talvero {

// The local wall clock, and a clock for durations. Logic asks this instead of
// the system, so tests can set and advance time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TDateTime Now() const = 0;
  // Milliseconds from an arbitrary start on a clock that only moves forward:
  // what a span is measured with, since the wall clock can be set and jumps
  // with daylight saving time.
  virtual int64_t MonotonicMs() const = 0;
};

}  // namespace talvero
