#include "log/log_keeper.hpp"

#include <malloc.h>

#include <fmt/format.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

#include "base/safe_file.hpp"
#include "log/exe_folder.hpp"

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
      // A link planted in place of the folder (or of one above it, below the
      // home folder) would lead the keeper to pack and remove another
      // folder's files: it is opened once, without links, and the pass
      // works on what was opened.
      const std::string home = ExeFolder();
      const std::string folder = folder_.string();
      const FileDescriptor opened = folder.rfind(home, 0) == 0
                                        ? OpenFolderBelow(home, folder.substr(home.size()), false)
                                        : OpenFolderBelow(folder_, {}, false);
      if (opened) {
        const RetentionPlan plan = PlanRetention(ListDailyLogs(opened), clock_.Now(), limits_);
        for (const std::string& failure : ApplyRetention(opened, folder_, plan, stopping_)) {
          report_(failure);
        }
      } else if (errno != ENOENT) {
        throw std::runtime_error(fmt::format("cannot keep {}: {}", folder, FileErrorText(errno)));
      }
    } catch (const std::exception& e) {
      report_(e.what());
    }
    // What the pass allocated (zlib's state, the buffer, the lists) lies freed
    // in the heap, which glibc keeps resident; given back, the hour until the
    // next pass costs no memory.
    ::malloc_trim(0);
    guard.lock();
    wake_.wait_for(guard, kPeriod, [this] { return stopping_.load(); });
  }
}

}  // namespace talvero
