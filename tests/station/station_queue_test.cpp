// The queue in a long outage: a bounded part in memory, the rest in the
// journal on disk only, read back in order.
#include "station/station_queue.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/hex_text.hpp"
#include "station/journal_records.hpp"
#include "station/station_journal.hpp"
#include "support/file_bytes.hpp"
#include "support/recording_logger.hpp"
#include "support/temp_dir.hpp"

namespace talvero {
namespace {

using testing::ReadFile;
using testing::RecordingLogger;
using testing::TempDir;
using Kind = RecordingLogger::Kind;
using Lines = std::vector<StationLine>;

constexpr size_t kInMemory = StationQueue::kLinesInMemory;

// A distinct alarm line for every number.
StationLine Numbered(size_t n) {
  return fmt::format("5077 18{:04X}E130{:05}", n / 100000, n % 100000);
}

Lines NumberedLines(size_t from, size_t to) {
  Lines lines;
  for (size_t n = from; n < to; ++n) {
    lines.push_back(Numbered(n));
  }
  return lines;
}

class StationQueueTest : public ::testing::Test {
 protected:
  std::filesystem::path Path() const { return dir.path() / "Talvero_station.jnl"; }

  // A journal and its queue as a start finds them.
  void Start() {
    queue = std::make_unique<StationQueue>();
    journal = std::make_unique<StationJournal>(Path(), log);
    queue->SetJournal(journal.get());
    queue->Restore(journal->Replay(kInMemory), TDateTime{});
  }

  void Push(size_t from, size_t to) {
    for (size_t n = from; n < to; ++n) {
      ASSERT_TRUE(queue->Push(Numbered(n), TDateTime{}));
    }
  }

  // Takes count lines off the head, as the station's answers do.
  Lines Pop(size_t count) {
    Lines taken;
    for (size_t i = 0; i < count && !queue->empty(); ++i) {
      EXPECT_LE(queue->LinesInMemory(), kInMemory);
      taken.push_back(queue->front());
      queue->PopFront();
    }
    return taken;
  }

  // What a restart would find in the file.
  Lines Restarted() const { return ReadJournalRecords(ReadFile(Path())).lines; }

  TempDir dir;
  RecordingLogger log;
  std::unique_ptr<StationJournal> journal;
  std::unique_ptr<StationQueue> queue;
};

TEST_F(StationQueueTest, LinesComeBackInOrderAcrossTheBoundaryOfMemoryAndDisk) {
  Start();
  const size_t total = 2 * kInMemory + 500;
  Push(0, total);
  EXPECT_EQ(queue->size(), total);
  EXPECT_EQ(queue->LinesInMemory(), kInMemory);
  EXPECT_EQ(journal->LinesOnDiskOnly(), total - kInMemory);
  EXPECT_EQ(UnsentLineCount(*queue), total);
  // Drained in part, filled again while lines still wait on disk only, then drained.
  Lines taken = Pop(kInMemory + 100);
  Push(total, total + 3000);
  const Lines rest = Pop(total + 3000);
  taken.insert(taken.end(), rest.begin(), rest.end());
  EXPECT_EQ(taken, NumberedLines(0, total + 3000));
  EXPECT_TRUE(queue->empty());
  EXPECT_EQ(ReadFile(Path()), "");
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(StationQueueTest, LinesAreNumberedInQueueOrderAndFoundWhileInMemory) {
  Start();
  Push(0, kInMemory + 10);
  EXPECT_EQ(queue->NextNumber(), kInMemory + 10);
  ASSERT_NE(queue->InMemory(5), nullptr);
  EXPECT_EQ(*queue->InMemory(5), Numbered(5));
  EXPECT_EQ(queue->InMemory(kInMemory + 2), nullptr);  // on disk only
  Pop(StationQueue::kReadBackLines);
  EXPECT_EQ(queue->InMemory(5), nullptr);              // answered
  ASSERT_NE(queue->InMemory(kInMemory + 2), nullptr);  // read back
  EXPECT_EQ(*queue->InMemory(kInMemory + 2), Numbered(kInMemory + 2));
  EXPECT_EQ(queue->NextNumber(), kInMemory + 10);
}

TEST_F(StationQueueTest, CompactionKeepsTheLinesOnDiskOnly) {
  Start();
  const size_t total = kInMemory + 6000;
  Push(0, total);
  // Removals past both the compaction's count and the lines left: the file is
  // written afresh while most lines wait on disk only.
  const size_t answered = StationJournal::kCompactAfter + 1000;
  Lines taken = Pop(answered);
  const std::string file = ReadFile(Path());
  EXPECT_LT(static_cast<size_t>(std::count(file.begin(), file.end(), '\n')), total);
  EXPECT_EQ(Restarted(), NumberedLines(answered, total));
  // Added after the compaction, read back after the ones before it.
  Push(total, total + 10);
  const Lines rest = Pop(total);
  taken.insert(taken.end(), rest.begin(), rest.end());
  EXPECT_EQ(taken, NumberedLines(0, total + 10));
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(StationQueueTest, ARestartKeepsManyLinesOnDiskAndLosesNoneNorDoublesAny) {
  Start();
  const size_t total = 5 * kInMemory;
  Push(0, total);
  Lines taken = Pop(kInMemory + 7);
  // Stopped with lines in memory and on disk only; started again twice, the
  // second time with a part of them answered in between.
  Start();
  EXPECT_EQ(queue->size(), total - taken.size());
  EXPECT_EQ(queue->LinesInMemory(), kInMemory);
  EXPECT_EQ(journal->LinesOnDiskOnly(), total - taken.size() - kInMemory);
  Lines more = Pop(2 * kInMemory);
  taken.insert(taken.end(), more.begin(), more.end());
  Start();
  more = Pop(total);
  taken.insert(taken.end(), more.begin(), more.end());
  EXPECT_EQ(taken, NumberedLines(0, total));
  EXPECT_TRUE(log.entries.empty());
}

// Flips a hex digit of the line record of the numbered line in the file.
void Damage(const std::filesystem::path& path, size_t n) {
  const std::string file = ReadFile(path);
  const size_t at = file.find(StrToHexText(Numbered(n)));
  ASSERT_NE(at, std::string::npos);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const char digit = file[at] == '3' ? '4' : '3';
  ASSERT_EQ(::pwrite(fd, &digit, 1, static_cast<off_t>(at)), 1);
  ::close(fd);
}

TEST_F(StationQueueTest, ADamagedRecordOnDiskLosesOnlyItsLine) {
  const size_t total = kInMemory + 3000;
  const size_t whileRunning = kInMemory + 100;
  const size_t atStart = kInMemory + 2000;
  Start();
  Push(0, total);
  Damage(Path(), whileRunning);
  Lines taken = Pop(kInMemory + 1000);
  EXPECT_TRUE(log.Has(Kind::Err, "1 waiting line(s) could not be read back"));
  // Damaged on disk while the receiver was stopped.
  Damage(Path(), atStart);
  log.Clear();
  Start();
  EXPECT_TRUE(log.Has(Kind::Err, "1 unreadable record(s) skipped"));
  const Lines rest = Pop(total);
  taken.insert(taken.end(), rest.begin(), rest.end());
  Lines expected = NumberedLines(0, total);
  std::erase(expected, Numbered(whileRunning));
  std::erase(expected, Numbered(atStart));
  EXPECT_EQ(taken, expected);
}

// Writes past the file's size at its making fail (EFBIG), as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit before_{};
  void (*oldHandler_)(int);
};

// A line that cannot be written while lines wait on disk only is not
// acknowledged, yet keeps its place in the queue, and the next compaction
// writes it.
TEST_F(StationQueueTest, ALineOnDiskOnlyThatCouldNotBeWrittenKeepsItsPlace) {
  Start();
  Push(0, kInMemory + 10);
  {
    const FileSizeLimit full(std::filesystem::file_size(Path()));
    for (size_t n = kInMemory + 10; n < kInMemory + 20; ++n) {
      EXPECT_FALSE(queue->Push(Numbered(n), TDateTime{}));
    }
  }
  EXPECT_TRUE(log.Has(Kind::Err, "File too large"));
  Push(kInMemory + 20, kInMemory + 30);
  EXPECT_EQ(queue->size(), kInMemory + 30);
  // Past the compaction's count of removals, all that wait are in the file.
  Lines taken = Pop(StationJournal::kCompactAfter + 1);
  EXPECT_EQ(Restarted(), NumberedLines(StationJournal::kCompactAfter + 1, kInMemory + 30));
  const Lines rest = Pop(kInMemory);
  taken.insert(taken.end(), rest.begin(), rest.end());
  EXPECT_EQ(taken, NumberedLines(0, kInMemory + 30));
}

TEST_F(StationQueueTest, LinesReadBackKeepTheTimeTheyWereQueuedAt) {
  Start();
  const TDateTime first{1'000'000};
  const TDateTime later{first.ms + 10'000};
  for (size_t n = 0; n < kInMemory; ++n) {
    queue->Push(Numbered(n), first);
  }
  // On disk only: 64 lines share a time at least, then a new run begins.
  for (size_t n = 0; n < 100; ++n) {
    queue->Push(Numbered(kInMemory + n), n < 64 ? first : later);
  }
  Pop(kInMemory);
  EXPECT_EQ(queue->FrontQueuedAt(), first);
  Pop(64);
  EXPECT_EQ(queue->FrontQueuedAt(), later);
}

}  // namespace
}  // namespace talvero
