#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "base/logger.hpp"

namespace talvero {

// The failures of an operation tried again and again (at every line, every
// answer): a lasting cause, a folder that cannot be written, must not write
// one "Errors" line per try. The first failure of a cause is reported in full;
// its repeats are counted and reported as one line when the operation works
// again, when another cause takes its place, and every kNoteEvery repeats
// while it lasts.
class RepeatedFailure {
 public:
  static constexpr uint64_t kNoteEvery = 1000;

  RepeatedFailure(Logger& log, std::string procName) : log_(log), procName_(std::move(procName)) {}

  void Failed(std::string_view failure) noexcept;
  void Succeeded() noexcept;

  // The operation's boundary: runs body, Succeeded when it returns, Failed
  // with what it throws. Returns false when body failed.
  template <class Body>
  bool Guarded(Body&& body) noexcept {
    try {
      std::forward<Body>(body)();
      Succeeded();
      return true;
    } catch (const std::exception& e) {
      Failed(e.what());
    } catch (...) {
      Failed("unknown failure");
    }
    return false;
  }

 private:
  void ReportRepeats(std::string_view when) noexcept;

  Logger& log_;
  const std::string procName_;
  std::string cause_;  // empty while the operation works
  bool failing_ = false;
  uint64_t repeats_ = 0;  // of cause_, not yet reported
};

}  // namespace talvero
