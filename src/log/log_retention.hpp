#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "base/safe_file.hpp"

namespace talvero {

// How long the daily "All msg" files are kept: whole days, and a total size
// of the folder. Zero switches a limit off.
struct RetentionLimits {
  int keepDays = 90;
  uint64_t keepBytes = 50'000ull * 1024 * 1024;
};

// A day's file of an "All msg" folder: "yyyy-mm-dd.log", or "yyyy-mm-dd.log.gz"
// once compressed.
struct DailyLogFile {
  std::string day;  // "yyyy-mm-dd"
  bool compressed = false;
  uint64_t bytes = 0;

  std::string Name() const { return day + (compressed ? ".log.gz" : ".log"); }
};

struct RetentionPlan {
  std::vector<DailyLogFile> compress;  // days that are over, oldest first
  std::vector<DailyLogFile> remove;    // past the limits, oldest first
};

// What to do with a folder's daily files now: days before today are
// compressed; days older than the limit of days are removed, and then the
// oldest until the folder fits its size. The day being written (today, or
// a later one when the clock was set back) is never touched. Of a day found
// both plain and compressed (a compression cut short after its rename), the
// plain file is removed.
RetentionPlan PlanRetention(std::vector<DailyLogFile> files, TDateTime now,
                            const RetentionLimits& limits);

// Both work on an open folder, never by its path again: a link swapped in for
// the folder during a pass cannot lead them to another folder's files.

// The daily files of a folder; other names and links are left out.
std::vector<DailyLogFile> ListDailyLogs(const FileDescriptor& folder);

// Carries out the plan on the folder (named in the texts as name); gives a
// text for each step that failed (the others go on). Temporary files an
// interrupted pass left go first. Compression writes "day.log.gz" beside the
// day's file (through a temporary file, renamed once whole) and then removes
// the plain file. Links in the folder are neither followed nor removed as
// files. Once `stop` is set it ends soon, leaving a compression under way
// undone and its temporary file removed.
std::vector<std::string> ApplyRetention(const FileDescriptor& folder,
                                        const std::filesystem::path& name,
                                        const RetentionPlan& plan, const std::atomic<bool>& stop);

}  // namespace talvero
