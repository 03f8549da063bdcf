#include "log/log_keeper.hpp"

#include <exception>

namespace talvero {

LogKeeper::LogKeeper(std::filesystem::path folder, RetentionLimits limits, const Clock& clock,
                     Report report)
    : folder_(std::move(folder)),
      limits_(limits),
      clock_(clock),
      report_(std::move(report)),
      thread_([this] { Run(); }) {}

LogKeeper::~LogKeeper() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void LogKeeper::Run() {
  std::unique_lock guard(lock_);
  while (!stopping_) {
    guard.unlock();
    try {
      const RetentionPlan plan = PlanRetention(ListDailyLogs(folder_), clock_.Now(), limits_);
      for (const std::string& failure : ApplyRetention(folder_, plan, stopping_)) {
        report_(failure);
      }
    } catch (const std::exception& e) {
      report_(e.what());
    }
    guard.lock();
    wake_.wait_for(guard, kPeriod, [this] { return stopping_.load(); });
  }
}

}  // namespace talvero
