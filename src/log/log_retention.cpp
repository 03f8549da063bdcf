/*
 * Keeps a daily log folder within its day and size limits. ListDailyLogs reads the folder's names
 * and keeps the regular files named by day. PlanRetention sorts them by day and uses the current
 * time and the limits to split them into files to remove and files to compress. ApplyRetention
 * then clears temporary files left by an earlier pass, carries out the removals, and compresses
 * the planned days one at a time through Compress, checking `stop` between days and while copying.
 * Every file operation is an *at call relative to the folder's descriptor.
 */
#include "log/log_retention.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

// 24 × 60 × 60 × 1000 milliseconds.
constexpr int64_t kMsPerDay = 86'400'000;

// Checks the shape only, with dashes at 4 and 7 and digits elsewhere; month and day values are not
// range-checked, so "9999-99-99" passes.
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

// The names in the folder, read through a descriptor of its own.
std::vector<std::string> NamesIn(const FileDescriptor& folder) {
  std::vector<std::string> names;
  // fdopendir takes ownership of the descriptor it gets, and closedir closes it. Working on a
  // duplicate leaves the caller's FileDescriptor open.
  const int fd = ::dup(folder.Get());
  if (fd < 0) {
    return names;
  }
  DIR* listing = ::fdopendir(fd);
  // When fdopendir fails, the duplicate is still ours to close.
  if (listing == nullptr) {
    ::close(fd);
    return names;
  }
  ::rewinddir(listing);
  // "." and ".." are listed too; callers keep only names of a known shape.
  while (const dirent* entry = ::readdir(listing)) {
    names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

// 21 is the 10 day characters plus the 11 of ".log.gz.tmp".
bool IsTemporaryName(std::string_view name) {
  return name.size() == 21 && name.ends_with(".log.gz.tmp") && IsDayText(name.substr(0, 10));
}

// Compresses one day's file; gives the failure, empty on success.
std::string Compress(const FileDescriptor& folder, const std::filesystem::path& name,
                     const DailyLogFile& file, const std::atomic<bool>& stop) {
  const std::string plain = file.Name();
  // For day D this gives "D.log.gz", and the temporary name is "D.log.gz.tmp".
  const std::string packed = file.day + ".log.gz";
  const std::string temporary = packed + ".tmp";
  const FileDescriptor in = OpenInFolder(folder, plain, O_RDONLY);
  if (!in) {
    return fmt::format("cannot read {}: {}", (name / plain).string(), FileErrorText(errno));
  }
  ::unlinkat(folder.Get(), temporary.c_str(), 0);  // one a crash left behind
  // O_EXCL makes creation fail rather than reuse an existing file. Release hands the descriptor to
  // gzdopen, or to close below.
  const int out =
      OpenInFolder(folder, temporary, O_WRONLY | O_CREAT | O_EXCL, kRecordFileMode).Release();
  if (out < 0) {
    return fmt::format("cannot create {}: {}", (name / temporary).string(), FileErrorText(errno));
  }
  // Write mode at compression level 6. From here gzclose owns the descriptor.
  gzFile gz = gzdopen(out, "wb6");
  std::string failure;
  if (gz == nullptr) {
    // gzdopen did not take the descriptor, so it is closed here.
    failure = fmt::format("cannot compress into {}", (name / temporary).string());
    ::close(out);
  } else {
    // On the heap, which the keeper gives back after its pass: pages of its
    // thread's stack would stay resident for the life of the process.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        failure = fmt::format("cannot read {}: {}", (name / plain).string(), ErrnoText());
        break;
      }
      if (n == 0) {
        break;
      }
      // Checked after each successful read, so a file already read to its end is finished even if
      // stop comes late.
      if (stop) {
        failure = "stopped";
        break;
      }
      // gzwrite returns the bytes it consumed; any other count is a failure.
      if (gzwrite(gz, buffer.data(), static_cast<unsigned>(n)) != n) {
        failure = fmt::format("cannot write {}", (name / temporary).string());
        break;
      }
    }
    // gzclose flushes the last compressed data, so its failure leaves the file incomplete. An
    // earlier failure text is kept in preference.
    if (gzclose(gz) != Z_OK && failure.empty()) {
      failure = fmt::format("cannot write {}", (name / temporary).string());
    }
  }
  // The rename happens only after the whole file is written and closed, so a "D.log.gz" name never
  // holds a partial file.
  if (failure.empty() &&
      ::renameat(folder.Get(), temporary.c_str(), folder.Get(), packed.c_str()) != 0) {
    failure = fmt::format("cannot rename {}: {}", (name / temporary).string(), ErrnoText());
  }
  if (!failure.empty()) {
    ::unlinkat(folder.Get(), temporary.c_str(), 0);
    // Once stop is set, any failure, the stop itself included, is returned as an empty text.
    return stop ? std::string() : failure;
  }
  // The plain file goes only after the rename. A crash in between leaves both files, and
  // PlanRetention then removes the plain one.
  if (::unlinkat(folder.Get(), plain.c_str(), 0) != 0) {
    return fmt::format("cannot remove {}: {}", (name / plain).string(), ErrnoText());
  }
  return {};
}

}  // namespace

RetentionPlan PlanRetention(std::vector<DailyLogFile> files, TDateTime now,
                            const RetentionLimits& limits) {
  // Days ascending; within a day the compressed file comes first (true > false), so the loop below
  // sees a day's .gz before its plain file.
  std::sort(files.begin(), files.end(), [](const DailyLogFile& a, const DailyLogFile& b) {
    return a.day != b.day ? a.day < b.day : a.compressed > b.compressed;
  });
  const std::string today = LogDateText(now);
  // With keepDays 90 this is the day 89 days before now, so today and 89 earlier days stay. With 0
  // it is empty, and no day text sorts below it.
  const std::string firstKept =
      limits.keepDays > 0 ? LogDateText(AddMilliseconds(now, -(limits.keepDays - 1) * kMsPerDay))
                          : std::string();
  RetentionPlan plan;
  std::vector<DailyLogFile> kept;
  std::set<std::string> packedDays;
  for (const DailyLogFile& file : files) {
    // "yyyy-mm-dd" texts compare in date order as plain strings.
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
  // Files being written count toward the total but can never be removed, so they alone may keep
  // the total over the limit.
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
  // Example with keepBytes 100: today 30 and kept days of 40 and 50 give a total of 120. Removing
  // the 40 leaves 80, and the loop stops.
  while (limits.keepBytes > 0 && total > limits.keepBytes && first < kept.size()) {
    total -= kept[first].bytes;
    plan.remove.push_back(kept[first++]);
  }
  // Only days that survive the size cut are compressed, in day order.
  for (size_t i = first; i < kept.size(); ++i) {
    if (!kept[i].compressed) {
      plan.compress.push_back(kept[i]);
    }
  }
  // Removals come from age, duplicate plain files and size; this puts them back in day order.
  std::sort(plan.remove.begin(), plan.remove.end(),
            [](const DailyLogFile& a, const DailyLogFile& b) { return a.day < b.day; });
  return plan;
}

std::vector<DailyLogFile> ListDailyLogs(const FileDescriptor& folder) {
  std::vector<DailyLogFile> files;
  for (const std::string& name : NamesIn(folder)) {
    DailyLogFile file;
    // 14 is 10 + ".log"; 17 is 10 + ".log.gz".
    if (name.size() == 14 && name.ends_with(".log")) {
      file.compressed = false;
    } else if (name.size() == 17 && name.ends_with(".log.gz")) {
      file.compressed = true;
    } else {
      continue;
    }
    file.day = name.substr(0, 10);
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW together with S_ISREG drops links and anything that is not a regular
    // file.
    if (!IsDayText(file.day) ||
        ::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    file.bytes = static_cast<uint64_t>(st.st_size);
    files.push_back(std::move(file));
  }
  return files;
}

std::vector<std::string> ApplyRetention(const FileDescriptor& folder,
                                        const std::filesystem::path& name,
                                        const RetentionPlan& plan, const std::atomic<bool>& stop) {
  std::vector<std::string> failures;
  // Only a pass makes these, one at a time: any found now was left by one
  // that was cut short, and can be as large as the day it packed.
  for (const std::string& leftover : NamesIn(folder)) {
    // ENOENT means the name is already gone, which is not reported.
    if (IsTemporaryName(leftover) && ::unlinkat(folder.Get(), leftover.c_str(), 0) != 0 &&
        errno != ENOENT) {
      failures.push_back(
          fmt::format("cannot remove {}: {}", (name / leftover).string(), ErrnoText()));
    }
  }
  // All removals run before any compression starts.
  for (const DailyLogFile& file : plan.remove) {
    if (::unlinkat(folder.Get(), file.Name().c_str(), 0) != 0 && errno != ENOENT) {
      failures.push_back(
          fmt::format("cannot remove {}: {}", (name / file.Name()).string(), ErrnoText()));
    }
  }
  for (const DailyLogFile& file : plan.compress) {
    // Checked before each day; Compress also checks it while copying.
    if (stop) {
      break;
    }
    if (std::string failure = Compress(folder, name, file, stop); !failure.empty()) {
      failures.push_back(std::move(failure));
    }
  }
  return failures;
}

}  // namespace talvero
