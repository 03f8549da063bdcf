#include "log/log_retention.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "base/safe_file.hpp"
#include "log/time_text.hpp"

namespace talvero {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;

bool IsDayText(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) {
      return false;
    }
  }
  return true;
}

std::string ErrnoText() {
  return std::strerror(errno);
}

// Compresses one day's file; gives the failure, empty on success.
std::string Compress(const std::filesystem::path& folder, const DailyLogFile& file,
                     const std::atomic<bool>& stop) {
  const std::filesystem::path plain = folder / file.Name();
  const std::filesystem::path packed = folder / (file.day + ".log.gz");
  const std::filesystem::path temporary = folder / (file.day + ".log.gz.tmp");
  const int in = OpenForReading(plain).Release();
  if (in < 0) {
    return fmt::format("cannot read {}: {}", plain.string(), ErrnoText());
  }
  ::unlink(temporary.c_str());  // one a crash left behind
  const int out = OpenForWriting(temporary, O_WRONLY | O_CREAT | O_EXCL, 0640).Release();
  if (out < 0) {
    const std::string failure =
        fmt::format("cannot create {}: {}", temporary.string(), ErrnoText());
    ::close(in);
    return failure;
  }
  gzFile gz = gzdopen(out, "wb6");
  std::string failure;
  if (gz == nullptr) {
    failure = fmt::format("cannot compress into {}", temporary.string());
    ::close(out);
  } else {
    // On the heap, which the keeper gives back after its pass: pages of its
    // thread's stack would stay resident for the life of the process.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        failure = fmt::format("cannot read {}: {}", plain.string(), ErrnoText());
        break;
      }
      if (n == 0) {
        break;
      }
      if (stop) {
        failure = "stopped";
        break;
      }
      if (gzwrite(gz, buffer.data(), static_cast<unsigned>(n)) != n) {
        failure = fmt::format("cannot write {}", temporary.string());
        break;
      }
    }
    if (gzclose(gz) != Z_OK && failure.empty()) {
      failure = fmt::format("cannot write {}", temporary.string());
    }
  }
  ::close(in);
  if (failure.empty() && ::rename(temporary.c_str(), packed.c_str()) != 0) {
    failure = fmt::format("cannot rename {}: {}", temporary.string(), ErrnoText());
  }
  if (!failure.empty()) {
    ::unlink(temporary.c_str());
    return stop ? std::string() : failure;
  }
  if (::unlink(plain.c_str()) != 0) {
    return fmt::format("cannot remove {}: {}", plain.string(), ErrnoText());
  }
  return {};
}

}  // namespace

RetentionPlan PlanRetention(std::vector<DailyLogFile> files, TDateTime now,
                            const RetentionLimits& limits) {
  std::sort(files.begin(), files.end(), [](const DailyLogFile& a, const DailyLogFile& b) {
    return a.day != b.day ? a.day < b.day : a.compressed > b.compressed;
  });
  const std::string today = LogDateText(now);
  const std::string firstKept =
      limits.keepDays > 0 ? LogDateText(AddMilliseconds(now, -(limits.keepDays - 1) * kMsPerDay))
                          : std::string();
  RetentionPlan plan;
  std::vector<DailyLogFile> kept;
  std::set<std::string> packedDays;
  for (const DailyLogFile& file : files) {
    if (file.day >= today) {
      continue;  // still written to
    }
    if (file.day < firstKept) {
      plan.remove.push_back(file);
      continue;
    }
    if (file.compressed) {
      packedDays.insert(file.day);
      kept.push_back(file);
    } else if (packedDays.contains(file.day)) {
      plan.remove.push_back(file);
    } else {
      kept.push_back(file);
    }
  }
  uint64_t total = 0;
  for (const DailyLogFile& file : files) {
    if (file.day >= today) {
      total += file.bytes;
    }
  }
  for (const DailyLogFile& file : kept) {
    total += file.bytes;
  }
  // The oldest go first while the folder is too large; a plain file's size
  // stands for what it will take once compressed, which is less.
  size_t first = 0;
  while (limits.keepBytes > 0 && total > limits.keepBytes && first < kept.size()) {
    total -= kept[first].bytes;
    plan.remove.push_back(kept[first++]);
  }
  for (size_t i = first; i < kept.size(); ++i) {
    if (!kept[i].compressed) {
      plan.compress.push_back(kept[i]);
    }
  }
  std::sort(plan.remove.begin(), plan.remove.end(),
            [](const DailyLogFile& a, const DailyLogFile& b) { return a.day < b.day; });
  return plan;
}

std::vector<DailyLogFile> ListDailyLogs(const std::filesystem::path& folder) {
  std::vector<DailyLogFile> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code statError;
    if (!entry.is_regular_file(statError) || entry.is_symlink(statError)) {
      continue;
    }
    const std::string name = entry.path().filename().string();
    DailyLogFile file;
    if (name.size() == 14 && name.ends_with(".log")) {
      file.compressed = false;
    } else if (name.size() == 17 && name.ends_with(".log.gz")) {
      file.compressed = true;
    } else {
      continue;
    }
    file.day = name.substr(0, 10);
    if (!IsDayText(file.day)) {
      continue;
    }
    file.bytes = entry.file_size(statError);
    files.push_back(std::move(file));
  }
  return files;
}

std::vector<std::string> ApplyRetention(const std::filesystem::path& folder,
                                        const RetentionPlan& plan, const std::atomic<bool>& stop) {
  std::vector<std::string> failures;
  for (const DailyLogFile& file : plan.remove) {
    const std::filesystem::path path = folder / file.Name();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      failures.push_back(fmt::format("cannot remove {}: {}", path.string(), ErrnoText()));
    }
  }
  for (const DailyLogFile& file : plan.compress) {
    if (stop) {
      break;
    }
    if (std::string failure = Compress(folder, file, stop); !failure.empty()) {
      failures.push_back(std::move(failure));
    }
  }
  return failures;
}

}  // namespace talvero
