/*
 * Tests StationJournal, which keeps the queue's lines in a file. Replay reads the file through
 * ReadJournalRecords, returns the waiting lines and rewrites them with ids from 1. Added appends a
 * line record and reports whether it was written. Removed takes the oldest line, writing a removal
 * or emptying the file once none wait. After kCompactAfter removals the file is rewritten through
 * a ".tmp" file. Write failures are logged once and then counted, damaged files are copied aside,
 * and symbolic links are not followed. Each test calls Replay before writing.
 */
#include "station/station_journal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "station/journal_records.hpp"
#include "support/file_bytes.hpp"
#include "support/recording_logger.hpp"
#include "support/temp_dir.hpp"

namespace talvero {
namespace {

using testing::ReadFile;
using testing::RecordingLogger;
using testing::TempDir;
using testing::WriteFile;
using Kind = RecordingLogger::Kind;
using Lines = std::vector<StationLine>;

const StationLine kA = "5077 181111E13001001";
const StationLine kB = "5077 182222E13001002";
const StationLine kC = "5077 183333E13001003";

class StationJournalTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, so the journal file starts absent.
  std::filesystem::path Path() const { return dir.path() / "Talvero_station.jnl"; }

  // What a restart would find in the file.
  Lines Restarted() const { return ReadJournalRecords(ReadFile(Path())).lines; }

  TempDir dir;
  RecordingLogger log;
};

TEST_F(StationJournalTest, LinesSurviveUntilTheirRemoval) {
  StationJournal journal(Path(), log);
  EXPECT_EQ(journal.Replay(), Lines{});
  EXPECT_TRUE(journal.Added(kA));
  EXPECT_TRUE(journal.Added(kB));
  EXPECT_TRUE(journal.Added(kC));
  EXPECT_EQ(Restarted(), (Lines{kA, kB, kC}));
  // Removed takes no argument: it names the oldest waiting line, here kA.
  journal.Removed();
  EXPECT_EQ(Restarted(), (Lines{kB, kC}));
  journal.Removed();
  journal.Removed();
  EXPECT_EQ(Restarted(), Lines{});
  // The last removal empties the file instead of adding to it.
  EXPECT_EQ(ReadFile(Path()), "");
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(StationJournalTest, ReplayGivesTheWaitingLinesAndWritesThemAfresh) {
  // Ids 7 to 9 in the file; the removal of 7 leaves kB and kC.
  WriteFile(Path(), LineRecord(7, kA) + LineRecord(8, kB) + RemovedRecord(7) + LineRecord(9, kC));
  StationJournal journal(Path(), log);
  EXPECT_EQ(journal.Replay(), (Lines{kB, kC}));
  // The rewrite keeps only the waiting lines, renumbered from 1, so old ids and removals are gone.
  EXPECT_EQ(ReadFile(Path()), LineRecord(1, kB) + LineRecord(2, kC));
  // The replayed lines are journal lines like any other.
  journal.Removed();
  EXPECT_TRUE(journal.Added(kA));
  // Removing kB (now id 1) and adding kA (id 3) leaves kC then kA.
  EXPECT_EQ(Restarted(), (Lines{kC, kA}));
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(StationJournalTest, ADamagedJournalLosesTheDamagedRecordOnlyIsKeptAsideAndReported) {
  std::string flipped = LineRecord(2, kB);
  // Index 30 lies in the line's hex, so kB's record fails its check while its shape stays intact.
  flipped[30] = flipped[30] == '3' ? '4' : '3';
  // The 7 bytes of a fourth record lack a newline: they are dropped as a torn tail, not counted as
  // damage.
  const std::string damaged =
      LineRecord(1, kA) + flipped + LineRecord(3, kC) + LineRecord(4, kA).substr(0, 7);
  WriteFile(Path(), damaged);
  StationJournal journal(Path(), log);
  EXPECT_EQ(journal.Replay(), (Lines{kA, kC}));
  // One error under "ReadStationJournal" reports the skipped record, the dropped bytes, the count
  // returned and the copy's path together.
  ASSERT_EQ(log.ErrNames(), std::vector<std::string>{"ReadStationJournal"});
  EXPECT_TRUE(log.Has(Kind::Err,
                      "1 unreadable record(s) skipped; an unfinished last record of 7 bytes "
                      "dropped; 2 line(s) came back; the damaged journal is kept as "));
  // The damage is gone from the file once replayed, and kept beside it as it was.
  EXPECT_EQ(ReadFile(Path()), LineRecord(1, kA) + LineRecord(2, kC));
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    // The copy is named after the journal plus ".damaged-" and a suffix that the test does not
    // fix.
    if (entry.path().filename().string().starts_with("Talvero_station.jnl.damaged-")) {
      aside.push_back(entry.path());
    }
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadFile(aside[0]), damaged);
  EXPECT_TRUE(log.Has(Kind::Err, aside[0].string()));
}

TEST_F(StationJournalTest, AnUndamagedJournalIsNotKeptAside) {
  // A removal of an unknown id is no damage, so nothing is logged and the folder holds the journal
  // alone.
  WriteFile(Path(), LineRecord(1, kA) + RemovedRecord(5));
  StationJournal journal(Path(), log);
  EXPECT_EQ(journal.Replay(), Lines{kA});
  EXPECT_TRUE(log.entries.empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(StationJournalTest, RemovalsNameTheirLinesAcrossARestart) {
  StationJournal first(Path(), log);
  first.Replay();
  first.Added(kA);
  first.Added(kB);
  first.Removed();
  // The next run numbers its lines afresh; its removals name them.
  StationJournal second(Path(), log);
  // The second run numbers kB as 1 and kC as 2, so its R(1) takes kB and leaves kC.
  EXPECT_EQ(second.Replay(), Lines{kB});
  second.Added(kC);
  second.Removed();
  EXPECT_EQ(ReadFile(Path()), LineRecord(1, kB) + LineRecord(2, kC) + RemovedRecord(1));
  EXPECT_EQ(Restarted(), Lines{kC});
}

TEST_F(StationJournalTest, AJournalThatCannotBeReadGivesNoLinesAndStartUpGoesOn) {
  // A folder in the file's place makes both the read and the rewrite fail, yet Replay still
  // returns an empty list.
  std::filesystem::create_directories(Path());  // a folder where the file should be
  StationJournal journal(Path(), log);
  EXPECT_EQ(journal.Replay(), Lines{});
  EXPECT_EQ(log.ErrNames(), (std::vector<std::string>{"ReadStationJournal", "StationJournal"}));
}

TEST_F(StationJournalTest, AFailedWriteIsReportedAndLaterLinesAreKeptAgain) {
  const auto folder = dir.path() / "home";
  const auto path = folder / "Talvero_station.jnl";
  StationJournal journal(path, log);
  journal.Replay();  // the folder is missing: nothing can be written
  EXPECT_FALSE(journal.Added(kA));
  // Two errors are logged under "StationJournal" by the time Added has failed.
  EXPECT_EQ(log.ErrNames(), (std::vector<std::string>{"StationJournal", "StationJournal"}));
  std::filesystem::create_directories(folder);
  // Once the folder exists, the next Added writes again without a restart.
  EXPECT_TRUE(journal.Added(kB));
  EXPECT_EQ(ReadJournalRecords(ReadFile(path)).lines, Lines{kB});
  // The refused line leaves the queue without a record of its own.
  journal.Removed();
  EXPECT_EQ(ReadJournalRecords(ReadFile(path)).lines, Lines{kB});
  journal.Removed();
  EXPECT_EQ(ReadFile(path), "");
}

TEST_F(StationJournalTest, ALinkPlantedInTheJournalsPlaceIsNeitherReadNorWrittenThrough) {
  const auto target = dir.path() / "target";
  WriteFile(target, LineRecord(1, kA));
  // The journal's path is a link to a file holding a valid record of kA.
  std::filesystem::create_symlink(target, Path());
  StationJournal journal(Path(), log);
  // The link is not followed: kA does not come back, and the target's bytes are checked unchanged
  // below.
  EXPECT_EQ(journal.Replay(), Lines{});
  EXPECT_FALSE(journal.Added(kB));
  EXPECT_EQ(ReadFile(target), LineRecord(1, kA));
  ASSERT_FALSE(log.ErrNames().empty());
  EXPECT_TRUE(log.Has(Kind::Err, "A symbolic link stands in its place, which is not followed"));
}

TEST_F(StationJournalTest, ManyRemovalsCompactTheFile) {
  StationJournal journal(Path(), log);
  journal.Replay();
  ASSERT_TRUE(journal.Added(kA));
  // kCompactAfter + 1 add/remove pairs take the removal count past the compaction threshold.
  for (size_t i = 0; i <= StationJournal::kCompactAfter; ++i) {
    ASSERT_TRUE(journal.Added(kB));
    journal.Removed();
  }
  // One line waits; the file holds it alone instead of thousands of records.
  const std::string file = ReadFile(Path());
  EXPECT_EQ(ReadJournalRecords(file).lines, Lines{kB});
  // A single newline means a single record: kB alone, with kA's record and every removal gone.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1);
}

TEST_F(StationJournalTest, ACompactionThatCannotBeWrittenIsReportedOnceByItsOwnFile) {
  const auto fresh = dir.path() / "Talvero_station.jnl.tmp";
  // A folder in the ".tmp" file's place makes compaction fail while the appends go on.
  std::filesystem::create_directories(fresh);  // nothing can be created in its place
  StationJournal journal(Path(), log);
  journal.Replay();
  // Clearing the log drops anything from Replay, so the error counts below start at zero.
  log.Clear();
  ASSERT_TRUE(journal.Added(kA));
  // Three times the threshold tries compaction more than once, yet only the first failure is
  // logged.
  for (size_t i = 0; i < 3 * StationJournal::kCompactAfter; ++i) {
    ASSERT_TRUE(journal.Added(kB));
    journal.Removed();
  }
  // Failed compactions leave the journal still readable, holding the right line.
  EXPECT_EQ(Restarted(), Lines{kB});
  const auto errors = log.Texts(Kind::Err);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("cannot create " + fresh.string()), std::string::npos) << errors[0];

  // Tried again after as many removals once more; done, its repeat is counted.
  std::filesystem::remove(fresh);
  for (size_t i = 0; i < StationJournal::kCompactAfter; ++i) {
    ASSERT_TRUE(journal.Added(kB));
    journal.Removed();
  }
  ASSERT_EQ(log.Texts(Kind::Err).size(), 2u);
  EXPECT_NE(log.Texts(Kind::Err)[1].find("(failed 1 more time(s) before it worked again)"),
            std::string::npos)
      << log.Texts(Kind::Err)[1];
  EXPECT_EQ(Restarted(), Lines{kB});
}

TEST_F(StationJournalTest, WritesThatKeepFailingAreReportedOnceAndThenCounted) {
  const auto folder = dir.path() / "home";
  StationJournal journal(folder / "Talvero_station.jnl", log);
  journal.Replay();
  log.Clear();
  // Fifty failed writes: the first is logged and the other 49 are only counted.
  for (int line = 0; line < 50; ++line) {
    EXPECT_FALSE(journal.Added(kA));
  }
  EXPECT_EQ(log.Texts(Kind::Err).size(), 1u);
  std::filesystem::create_directories(folder);
  // The first write that succeeds logs the recovery together with the 49 counted failures.
  EXPECT_TRUE(journal.Added(kB));
  const auto errors = log.Texts(Kind::Err);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[1].find("(failed 49 more time(s) before it worked again)"), std::string::npos)
      << errors[1];
}

TEST_F(StationJournalTest, SyncIsAskedForOnceUntilItHasRun) {
  StationJournal journal(Path(), log);
  journal.Replay();
  int requests = 0;
  journal.SetSyncRequest([&] { ++requests; });
  journal.Added(kA);
  journal.Added(kB);
  // The second Added finds the journal already dirty and asks for no new sync.
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(journal.Dirty());
  journal.Sync();
  EXPECT_FALSE(journal.Dirty());
  journal.Removed();  // a removal needs no sync
  EXPECT_EQ(requests, 1);
  journal.Added(kC);
  // After Sync has run, the next Added asks for a sync again.
  EXPECT_EQ(requests, 2);
}

}  // namespace
}  // namespace talvero
