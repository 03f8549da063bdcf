/*
 * Tests how a folder of date-named daily logs is kept within limits. PlanRetention takes a listing
 * of DailyLogFile entries, a moment and RetentionLimits, and returns which files to compress and
 * which to remove. ApplyRetention carries that plan out through a folder handle from
 * OpenFolderBelow, the same handle ListDailyLogs read, and returns one text per failed step.
 * LogKeeper runs the same work on its own thread. The helpers build listing entries by hand and
 * read compressed results back through zlib.
 */
#include "log/log_retention.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "log/log_keeper.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_time.hpp"

namespace talvero {
namespace {

using testing::At;
using testing::ReadFile;
using testing::WriteFile;
namespace fs = std::filesystem;

// One mebibyte, so that the size-limit cases below read as whole megabytes.
constexpr uint64_t kMb = 1024 * 1024;

// The fields are the day, whether the file is compressed, and its size in bytes; the day's name
// gets ".log" here and ".log.gz" from Packed, as the expected names show.
DailyLogFile Plain(std::string day, uint64_t bytes = 100) {
  return {std::move(day), false, bytes};
}
DailyLogFile Packed(std::string day, uint64_t bytes = 10) {
  return {std::move(day), true, bytes};
}

// Turns a plan's lists into file names in the plan's own order, so each case compares its expected
// order as well as its contents.
std::vector<std::string> Names(const std::vector<DailyLogFile>& files) {
  std::vector<std::string> names;
  for (const DailyLogFile& file : files) {
    names.push_back(file.Name());
  }
  return names;
}

// Reads a whole gzip file back as text. A file that cannot be opened gives an empty string, so a
// missing result fails the comparison instead of crashing. The loop also stops on a read error,
// which leaves only the text read so far.
std::string Gunzip(const fs::path& path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  std::string text;
  char buffer[4096];
  int n = 0;
  while (gz != nullptr && (n = gzread(gz, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  if (gz != nullptr) {
    gzclose(gz);
  }
  return text;
}

// Noon on 03-31 makes 03-31 today. The limits are {days kept, bytes kept}, and 0 switches a limit
// off. In the size case, 2+2+2+1 = 7 MB is over 4 MB; dropping 03-27 leaves 5 MB and dropping
// 03-28 leaves 3 MB, so removal stops there. In the next case 10 MB stays over the limit after
// 03-30 goes, because today is never removed.
TEST(PlanRetention, CompressesDaysThatAreOverAndRemovesWhatIsPastTheLimits) {
  const TDateTime now = At(2026, 3, 31, 12, 0, 0);
  struct Case {
    const char* what;
    std::vector<DailyLogFile> files;
    RetentionLimits limits;
    std::vector<std::string> compress;
    std::vector<std::string> remove;
  };
  const Case cases[] = {
      {"today is left alone", {Plain("2026-03-31")}, {90, 0}, {}, {}},
      {"yesterday is compressed",
       {Plain("2026-03-30"), Plain("2026-03-31")},
       {90, 0},
       {"2026-03-30.log"},
       {}},
      {"days past the limit go, the last day kept is the limit's first",
       {Packed("2026-03-01"), Packed("2026-03-02"), Plain("2026-03-03"), Plain("2026-03-31")},
       {30, 0},
       {"2026-03-03.log"},
       {"2026-03-01.log.gz"}},
      {"the oldest go while the folder is too large",
       {Packed("2026-03-27", 2 * kMb), Packed("2026-03-28", 2 * kMb), Plain("2026-03-29", 2 * kMb),
        Plain("2026-03-31", 1 * kMb)},
       {0, 4 * kMb},
       {"2026-03-29.log"},
       {"2026-03-27.log.gz", "2026-03-28.log.gz"}},
      {"today counts for the size but is never removed",
       {Packed("2026-03-30", 1 * kMb), Plain("2026-03-31", 9 * kMb)},
       {0, 4 * kMb},
       {},
       {"2026-03-30.log.gz"}},
      {"a day found plain and compressed keeps the compressed file",
       {Plain("2026-03-29"), Packed("2026-03-29")},
       {90, 0},
       {},
       {"2026-03-29.log"}},
      {"a day ahead of the clock (set back) is left alone",
       {Plain("2026-04-02"), Plain("2025-01-01")},
       {90, 0},
       {},
       {"2025-01-01.log"}},
      {"no limits: everything over is compressed and kept",
       {Plain("2000-01-01"), Plain("2026-03-30")},
       {0, 0},
       {"2000-01-01.log", "2026-03-30.log"},
       {}},
  };
  for (const Case& c : cases) {
    const RetentionPlan plan = PlanRetention(c.files, now, c.limits);
    EXPECT_EQ(Names(plan.compress), c.compress) << c.what;
    EXPECT_EQ(Names(plan.remove), c.remove) << c.what;
  }
}

TEST(ApplyRetention, CompressesRemovesAndLeavesOtherFilesAndLinks) {
  testing::TempDir dir;
  const fs::path folder = dir.path();
  const std::string day(200'000, 'x');
  WriteFile(folder / "2026-03-29.log", day + "\r\n");
  WriteFile(folder / "2026-03-29.log.gz.tmp", "left by a crash");
  WriteFile(folder / "2026-01-01.log.gz", "old");
  WriteFile(folder / "2026-03-31.log", "today\r\n");
  WriteFile(folder / "notes.txt", "not a day");
  WriteFile(dir.path() / "outside.log", "outside");
  fs::create_directory(folder / "sub");
  fs::create_symlink(dir.path() / "outside.log", folder / "2026-03-28.log");

  // The folder is opened once, and this one handle serves both the listing and the pass.
  const FileDescriptor opened = OpenFolderBelow(folder, {}, false);
  const std::vector<DailyLogFile> files = ListDailyLogs(opened);
  // The three days are 03-29.log, 01-01.log.gz and 03-31.log.
  EXPECT_EQ(files.size(), 3u);  // the link, the temporary file and notes are no day
  // With 30 days kept at 03-31, 03-29 is compressed, 01-01 is removed and today's file stays as it
  // is.
  const RetentionPlan plan = PlanRetention(files, At(2026, 3, 31, 8), {30, 0});
  const std::atomic<bool> stop = false;
  // An empty list of failures means every planned step succeeded.
  EXPECT_TRUE(ApplyRetention(opened, folder, plan, stop).empty());

  EXPECT_EQ(Gunzip(folder / "2026-03-29.log.gz"), day + "\r\n");
  // 200,000 repeated characters must shrink well below 10,000 bytes, which shows the data was
  // really compressed and not just renamed.
  EXPECT_LT(fs::file_size(folder / "2026-03-29.log.gz"), 10'000u);
  EXPECT_FALSE(fs::exists(folder / "2026-03-29.log"));
  EXPECT_FALSE(fs::exists(folder / "2026-03-29.log.gz.tmp"));
  EXPECT_FALSE(fs::exists(folder / "2026-01-01.log.gz"));
  EXPECT_EQ(ReadFile(folder / "2026-03-31.log"), "today\r\n");
  EXPECT_EQ(ReadFile(folder / "notes.txt"), "not a day");
  EXPECT_EQ(ReadFile(dir.path() / "outside.log"), "outside");
  // The link named like a day is kept, and its target keeps its contents.
  EXPECT_TRUE(fs::is_symlink(folder / "2026-03-28.log"));
}

// The plan is built by hand, so it names a day that is not on disk.
TEST(ApplyRetention, AFailureIsToldAndTheOtherStepsGoOn) {
  testing::TempDir dir;
  RetentionPlan plan;
  plan.compress = {Plain("2026-03-01"), Plain("2026-03-02")};
  WriteFile(dir.path() / "2026-03-02.log", "kept\r\n");  // the first is missing
  const std::atomic<bool> stop = false;
  const std::vector<std::string> failures =
      ApplyRetention(OpenFolderBelow(dir.path(), {}, false), dir.path(), plan, stop);
  // Only the missing day fails, and the day after it is still compressed.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("2026-03-01.log"), std::string::npos) << failures[0];
  EXPECT_EQ(Gunzip(dir.path() / "2026-03-02.log.gz"), "kept\r\n");
}

// The folder is swapped for a link to another between the listing and the
// steps, as a user who can write its parent could: the pass stays on the
// folder it listed, and the other's date-named files are left alone.
TEST(ApplyRetention, AFolderSwappedForALinkDuringThePassLeadsNowhere) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "All msg";
  const fs::path other = dir.path() / "other";
  for (const fs::path& f : {folder, other}) {
    fs::create_directory(f);
    WriteFile(f / "2026-03-01.log", "old\r\n");
    WriteFile(f / "2026-03-29.log", "yesterday\r\n");
  }
  // At 03-30 with 10 days kept, the plan removes 03-01 and compresses 03-29; both come from the
  // folder as it stood before the swap.
  const FileDescriptor opened = OpenFolderBelow(folder, {}, false);
  const RetentionPlan plan = PlanRetention(ListDailyLogs(opened), At(2026, 3, 30, 8), {10, 0});
  fs::rename(folder, dir.path() / "moved");
  fs::create_directory_symlink(other, folder);
  const std::atomic<bool> stop = false;
  // The pass works through the handle opened earlier, so its steps land in the renamed folder and
  // not in the link's target.
  EXPECT_TRUE(ApplyRetention(opened, folder, plan, stop).empty());
  EXPECT_EQ(ReadFile(other / "2026-03-01.log"), "old\r\n");
  EXPECT_EQ(ReadFile(other / "2026-03-29.log"), "yesterday\r\n");
  // The other folder still holds exactly its two files, with no compressed or temporary file
  // added.
  EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 2);
  const fs::path moved = dir.path() / "moved";
  EXPECT_FALSE(fs::exists(moved / "2026-03-01.log"));
  EXPECT_EQ(Gunzip(moved / "2026-03-29.log.gz"), "yesterday\r\n");
}

// The plan is empty, yet the pass still removes a temporary file named after a day; a temporary
// file without a date name stays.
TEST(ApplyRetention, TemporaryFilesOfAnInterruptedPassAreRemoved) {
  testing::TempDir dir;
  WriteFile(dir.path() / "2026-03-01.log.gz.tmp", std::string(100'000, 'x'));
  WriteFile(dir.path() / "notes.log.gz.tmp", "not the keeper's");
  const std::atomic<bool> stop = false;
  EXPECT_TRUE(
      ApplyRetention(OpenFolderBelow(dir.path(), {}, false), dir.path(), RetentionPlan{}, stop)
          .empty());
  EXPECT_FALSE(fs::exists(dir.path() / "2026-03-01.log.gz.tmp"));
  EXPECT_TRUE(fs::exists(dir.path() / "notes.log.gz.tmp"));
}

// The keeper is polled for up to 20 seconds until yesterday's compressed file appears. Leaving the
// block destroys it, and the checks after that run once it is gone.
TEST(LogKeeper, KeepsTheFolderFromItsOwnThreadAndStopsWhenDestroyed) {
  testing::TempDir dir;
  WriteFile(dir.path() / "2024-03-06.log", "yesterday\r\n");
  testing::VirtualTime time{At(2024, 3, 7, 9)};
  std::vector<std::string> failures;
  {
    LogKeeper keeper(dir.path(), {90, 0}, time,
                     [&](const std::string& failure) { failures.push_back(failure); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(dir.path() / "2024-03-06.log.gz") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_EQ(Gunzip(dir.path() / "2024-03-06.log.gz"), "yesterday\r\n");
  EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace talvero
