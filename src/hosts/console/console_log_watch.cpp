/*
 * Decides whether the service's Errors and Important logs have changed since the console last
 * looked. It compares each log's modification time with times kept in a small memory file.
 * ReadLogTimes and ReadWatchMemory provide the inputs, LookAtLogs compares them and gives the
 * memory to keep, and WriteWatchMemory saves it for the next look.
 */
#include "hosts/console/console_log_watch.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "base/safe_file.hpp"
#include "base/text_file.hpp"
#include "engine/date_time_text.hpp"
#include "platform/system_clock.hpp"

namespace talvero {
namespace {

// Two date texts and their line ends fit many times over; the rest of a huge
// or foreign file is never read.
constexpr size_t kMemoryBytesRead = 4096;

// A missing file or a non-regular one, or a time that cannot be read, gives no time. A time that
// is read is cut down to whole seconds and given in local time.
std::optional<TDateTime> ModificationTime(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    return std::nullopt;
  }
  const auto written = std::filesystem::last_write_time(file, error);
  if (error) {
    return std::nullopt;
  }
  const auto moment =
      std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written));
  return LocalDateTime(moment);
}

}  // namespace

WatchFinding LookAtLogs(const WatchMemory& remembered, const LogTimes& now) {
  WatchFinding finding;
  finding.memory = remembered;
  // The returned memory always counts as existing, so after it is written the next look compares
  // times instead of reporting every log as new.
  finding.memory.exists = true;
  if (now.errors) {
    const std::optional<TDateTime> before = ParseDateTimeText(remembered.errorTime);
    // For errors, a remembered time that cannot be parsed counts as new. For important lines it
    // does not: there only a readable, older remembered time, or no memory at all, counts.
    finding.newError = !remembered.exists || !before || *now.errors > *before;
    finding.memory.errorTime = DateTimeText(*now.errors);
  }
  if (now.important) {
    const std::optional<TDateTime> before = ParseDateTimeText(remembered.importantTime);
    finding.newImportant = !remembered.exists || (before && *now.important > *before);
    finding.memory.importantTime = DateTimeText(*now.important);
  }
  return finding;
}

WatchMemory ReadWatchMemory(const std::filesystem::path& file) {
  std::error_code error;
  WatchMemory memory;
  memory.exists = std::filesystem::exists(file, error);
  if (!memory.exists) {
    return memory;
  }
  // A FIFO in its place must not hold the console: only a regular file is read.
  const FileDescriptor fd = OpenForReading(file);
  std::string head(kMemoryBytesRead, '\0');
  ssize_t got = -1;
  // One read of up to 4096 bytes, retried only on EINTR. A failed open or a read error leaves the
  // text empty, and then both times stay empty.
  while (fd && (got = ::read(fd.Get(), head.data(), head.size())) < 0 && errno == EINTR) {
  }
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  const std::vector<std::string_view> lines = SplitLines(head);
  // The first line is the errors time and the second is the important time, the same order
  // WriteWatchMemory writes them in.
  if (!lines.empty()) {
    memory.errorTime = lines[0];
  }
  if (lines.size() > 1) {
    memory.importantTime = lines[1];
  }
  return memory;
}

void WriteWatchMemory(const std::filesystem::path& folder, const WatchMemory& memory) {
  // Log_Service below the folder is no link either.
  ReplaceFileWithLines(folder, kWatchMemoryFile, {memory.errorTime, memory.importantTime});
}

LogTimes ReadLogTimes(const std::filesystem::path& folder) {
  return {ModificationTime(folder / kServiceErrorsLog),
          ModificationTime(folder / kServiceImportantLog)};
}

}  // namespace talvero
