#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "log/log_retention.hpp"

namespace talvero {

// Keeps a daily log folder within its limits from a thread of its own, at
// start and then once an hour: compressing a day of a busy receiver takes
// minutes, which the event thread must not spend. Failures go to the report
// callback, from that thread (the host hands them to its event thread).
class LogKeeper {
 public:
  using Report = std::function<void(const std::string& failure)>;

  LogKeeper(std::filesystem::path folder, RetentionLimits limits, const Clock& clock,
            Report report);
  ~LogKeeper();
  LogKeeper(const LogKeeper&) = delete;
  LogKeeper& operator=(const LogKeeper&) = delete;

  static constexpr std::chrono::hours kPeriod{1};

 private:
  void Run();

  const std::filesystem::path folder_;
  const RetentionLimits limits_;
  const Clock& clock_;
  const Report report_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace talvero
