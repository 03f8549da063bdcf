/*
 * Tests TLog, a log channel that writes each message as one stamped, CRLF-ended line to a file
 * under the home folder, named by a fixed name, the day, or the name and the day. A leading NUL in
 * a message stands for an empty separator line before it. The tests cover the day file's byte
 * bound and its left-out count, deferred writes that wait for Flush, ending a torn last line,
 * recreating a deleted folder, raising on failure, and handing lines to an observer and to a next
 * log.
 */
#include "log/log_channel.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/runtime_metrics.hpp"
#include "log_home.hpp"
#include "recording_observer.hpp"

namespace talvero {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using testing::At;
using testing::BlockFolder;
using testing::kStamp;
using testing::LogHome;
using testing::ReadFile;
using testing::RecordingObserver;

class TLogTest : public ::testing::Test, protected LogHome {};

TEST_F(TLogTest, EachMessageBecomesOneStampedLineWithCrLf) {
  struct Case {
    std::string message;
    std::string file;
  };
  // Only the first byte is checked for NUL, which becomes a preceding CRLF. "\0\0twice" keeps one
  // NUL, and a NUL elsewhere stays. All other bytes pass unchanged, even a trailing CRLF, a lone
  // LF or high bytes, and CRLF is still added.
  const Case cases[] = {
      {"Application started..", kStamp + "Application started..\r\n"},
      {"", kStamp + "\r\n"},
      {"\0Send Cmd <Ping>"s, "\r\n" + kStamp + "Send Cmd <Ping>\r\n"},
      {"\0"s, "\r\n" + kStamp + "\r\n"},
      {"\0\0twice"s, "\r\n" + kStamp + "\0twice\r\n"s},
      {"a\0b"s, kStamp + "a\0b\r\n"s},
      {"Application closed\r\n", kStamp + "Application closed\r\n\r\n"},
      {"two\nlines", kStamp + "two\nlines\r\n"},
      {"\x80\xff bytes", kStamp + "\x80\xff bytes\r\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "case" + std::to_string(n++);
    TLog log(time, "Log", name, TLogNaming::lnFixedName);
    log.Add(c.message);
    EXPECT_EQ(ReadFile(home / ("Log/" + name + ".log")), c.file) << name;
  }
}

// After "a" and before "\0c", the separator gives one empty line, not two. The observer's view
// gets the same empty entries.
TEST_F(TLogTest, SeparatedMessagesGetExactlyOneEmptyLineInFileAndView) {
  RecordingObserver observer;
  // The third field chooses whether the channel's indicator blinks, as the last test shows.
  TLog log(time, "Log", "Imp_msg", TLogNaming::lnFixedName, {&observer, "Imp_msg", false});
  for (const auto& message : {"a"s, "\0b"s, "\0c"s, "d"s}) {
    log.Add(message);
  }
  EXPECT_EQ(ReadFile(home / "Log/Imp_msg.log"),
            kStamp + "a\r\n\r\n" + kStamp + "b\r\n\r\n" + kStamp + "c\r\n" + kStamp + "d\r\n");
  EXPECT_EQ(observer.Lines("Imp_msg"), (std::vector<std::string>{kStamp + "a", "", kStamp + "b", "",
                                                                 kStamp + "c", kStamp + "d"}));
}

// A trailing slash on the folder adds no second separator. Construction creates the folder with
// its parents.
TEST_F(TLogTest, FileNameFollowsTheNamingAndTheFolderGetsOneSeparator) {
  struct Case {
    const char* folder;
    const char* fileName;
    TLogNaming naming;
    const char* path;
  };
  const Case cases[] = {
      {"Log", "Imp_msg", TLogNaming::lnFixedName, "Log/Imp_msg.log"},
      {"Log/", "Errors", TLogNaming::lnFixedName, "Log/Errors.log"},
      {"Log/All msg", "", TLogNaming::lnDaily, "Log/All msg/2024-03-07.log"},
      {"Log_Service/Deep/Er", "Frames", TLogNaming::lnNameAndDate,
       "Log_Service/Deep/Er/Frames 2024-03-07.log"},
  };
  for (const auto& c : cases) {
    TLog log(time, c.folder, c.fileName, c.naming);
    EXPECT_TRUE(std::filesystem::is_directory(home / c.folder)) << c.path;
    EXPECT_EQ(log.FilePath(time.Now()), (home / c.path).string());
    log.Add("x");
    EXPECT_EQ(ReadFile(home / c.path), kStamp + "x\r\n") << c.path;
  }
}

// The daily file is chosen per line from that line's time. Stamps drop milliseconds, so
// 23:59:59.500 plus 500 ms is stamped 00:00:00 and goes to the next day's file.
TEST_F(TLogTest, DailyFileChangesAtMidnightAndFixedFileNever) {
  time.SetNow(At(2024, 3, 7, 23, 59, 59, 500));
  TLog daily(time, "Log/All msg", "", TLogNaming::lnDaily);
  TLog fixed(time, "Log", "Errors", TLogNaming::lnFixedName);
  daily.Add("before");
  fixed.Add("before");
  time.Advance(milliseconds(500));
  daily.Add("after");
  fixed.Add("after");
  EXPECT_EQ(ReadFile(home / "Log/All msg/2024-03-07.log"), "2024.03.07 23:59:59 - before\r\n");
  EXPECT_EQ(ReadFile(home / "Log/All msg/2024-03-08.log"), "2024.03.08 00:00:00 - after\r\n");
  EXPECT_EQ(ReadFile(home / "Log/Errors.log"),
            "2024.03.07 23:59:59 - before\r\n2024.03.08 00:00:00 - after\r\n");
}

// A day's file at its bound takes no more lines but the one that says so;
// the next day's file counts what was left out.
TEST_F(TLogTest, AFileAtItsBoundLeavesLinesOutWithOneLineAndCountsThemInTheNextFile) {
  time.SetNow(At(2024, 3, 7, 23, 59, 59));
  TLog daily(time, "Log/All msg", "", TLogNaming::lnDaily);
  const std::string line = "2024.03.07 23:59:59 - 0123456789\r\n";
  // The first field is the day file's room in bytes. Two lines fit, then the bound line, so 5 − 2
  // = 3 lines are left out and counted in Metrics.
  daily.SetRoom({2 * line.size(), 0});
  const uint64_t leftOutBefore = Metrics().logLinesLeftOut;
  for (int i = 0; i < 5; ++i) {
    daily.Add("0123456789");
  }
  EXPECT_EQ(ReadFile(home / "Log/All msg/2024-03-07.log"),
            line + line +
                "2024.03.07 23:59:59 - !! LOG FILE AT ITS BOUND OF 0.0 MB: FURTHER LINES ARE LEFT "
                "OUT\r\n");
  EXPECT_EQ(Metrics().logLinesLeftOut - leftOutBefore, 3u);
  time.Advance(milliseconds(1000));
  // The new day's file begins with the count of lines left out the day before.
  daily.Add("next day");
  EXPECT_EQ(ReadFile(home / "Log/All msg/2024-03-08.log"),
            "2024.03.08 00:00:00 - ... 3 log lines were left out\r\n"
            "2024.03.08 00:00:00 - next day\r\n");
}

// The callback fires once when the first line starts waiting, not on every Add. After a Flush
// empties the queue, the next Add asks again, which makes two requests.
TEST_F(TLogTest, DeferredLinesWaitForTheFlushAndLeaveInOrderOnce) {
  int requests = 0;
  TLog log(time, "Log", "All", TLogNaming::lnFixedName);
  log.DeferWrites([&] { ++requests; });
  log.Add("one");
  log.Add("\0two"s);
  EXPECT_EQ(ReadFile(home / "Log/All.log"), "");
  EXPECT_EQ(requests, 1);
  log.Flush();
  EXPECT_EQ(ReadFile(home / "Log/All.log"), kStamp + "one\r\n\r\n" + kStamp + "two\r\n");
  log.Flush();  // nothing waits: nothing written twice
  log.Add("three");
  EXPECT_EQ(requests, 2);
  log.Flush();
  EXPECT_EQ(ReadFile(home / "Log/All.log"),
            kStamp + "one\r\n\r\n" + kStamp + "two\r\n" + kStamp + "three\r\n");
}

// A line for a new day writes the old day's waiting lines at once, and itself waits. Destroying
// the channel writes what still waits.
TEST_F(TLogTest, DeferredLinesOfANewDayGoToItsFileAndWaitingOnesAreNotLostWithTheChannel) {
  time.SetNow(At(2024, 3, 7, 23, 59, 59, 500));
  {
    TLog daily(time, "Log/All msg", "", TLogNaming::lnDaily);
    daily.DeferWrites([] {});
    daily.Add("before");
    time.Advance(milliseconds(500));
    daily.Add("after");
    // The new day's line wrote the day before's at once.
    EXPECT_EQ(ReadFile(home / "Log/All msg/2024-03-07.log"), "2024.03.07 23:59:59 - before\r\n");
    EXPECT_EQ(ReadFile(home / "Log/All msg/2024-03-08.log"), "");
  }
  EXPECT_EQ(ReadFile(home / "Log/All msg/2024-03-08.log"), "2024.03.08 00:00:00 - after\r\n");
}

// Add appends to the existing content and the line is readable as soon as it returns.
TEST_F(TLogTest, LinesAreAppendedToWhatTheFileHeldAndAreOnDiskAtOnce) {
  std::filesystem::create_directories(home / "Log");
  std::ofstream(home / "Log/Errors.log", std::ios::binary) << "old line\r\n";
  TLog log(time, "Log", "Errors", TLogNaming::lnFixedName);
  log.Add("new");
  EXPECT_EQ(ReadFile(home / "Log/Errors.log"), "old line\r\n" + kStamp + "new\r\n");
}

// A last line without CRLF is ended before the new one. A lone CR gets its LF, and a torn line
// gets a full CRLF. An empty file or a properly ended one is left as it is.
TEST_F(TLogTest, ALineTornByAKilledWriterIsEndedBeforeTheNextOne) {
  struct Case {
    std::string held;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"2024.03.07 09:59:59 - Recei", "2024.03.07 09:59:59 - Recei\r\n"},
      {"old line\r", "old line\r\n"},
      {"old line\r\n", "old line\r\n"},
      {"", ""},
  };
  std::filesystem::create_directories(home / "Log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    std::ofstream(home / "Log/Errors.log", std::ios::binary | std::ios::trunc) << c.held;
    TLog log(time, "Log", "Errors", TLogNaming::lnFixedName);
    log.Add("new");
    EXPECT_EQ(ReadFile(home / "Log/Errors.log"), c.kept + kStamp + "new\r\n");
  }
}

// Each Add recreates a missing folder together with its parents.
TEST_F(TLogTest, DeletedFolderIsCreatedAgainWithItsParentsByTheNextLine) {
  TLog log(time, "Log_Service/All msg", "", TLogNaming::lnDaily);
  log.Add("first");
  std::filesystem::remove_all(home / "Log_Service");
  log.Add("second");
  EXPECT_EQ(ReadFile(home / "Log_Service/All msg/2024-03-07.log"), kStamp + "second\r\n");
}

// The constructor throws when the folder cannot be made, and the message names that folder.
TEST_F(TLogTest, CreatingRaisesWhenTheFolderCannotBeMade) {
  BlockFolder(home / "Log");
  try {
    TLog log(time, "Log/All msg", "", TLogNaming::lnDaily);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot create log folder"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("Log/All msg"), std::string::npos) << e.what();
  }
}

// On a failed write the observer has already seen the line. Then logWriteFailures goes up by one
// and the exception is thrown before the blink and before the next log, which holds only "fine".
TEST_F(TLogTest, FailedWriteIsRaisedAfterTheViewButBeforeIndicatorAndNext) {
  RecordingObserver observer;
  TLog next(time, "Next", "Imp_msg", TLogNaming::lnFixedName);
  TLog log(time, "Log", "Imp_msg", TLogNaming::lnFixedName, {&observer, "Imp_msg", true}, &next);
  log.Add("fine");
  std::filesystem::remove(home / "Log/Imp_msg.log");
  // A folder at the file's path cannot be opened for writing.
  std::filesystem::create_directory(home / "Log/Imp_msg.log");  // cannot be opened as a file
  const uint64_t failuresBefore = Metrics().logWriteFailures.load();
  try {
    log.Add("lost");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(Metrics().logWriteFailures.load() - failuresBefore, 1u);
    EXPECT_NE(std::string(e.what()).find("Cannot open log file"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Log/Imp_msg.log"), std::string::npos) << e.what();
  }
  EXPECT_EQ(observer.Events(),
            (std::vector<std::string>{"Imp_msg|" + kStamp + "fine", "blink Imp_msg",
                                      "Imp_msg|" + kStamp + "lost"}));
  EXPECT_EQ(ReadFile(home / "Next/Imp_msg.log"), kStamp + "fine\r\n");
}

// A failure does not stick: once the blocking path is removed, the next Add recreates the folder
// and writes.
TEST_F(TLogTest, ReplacedFolderMakesEveryLineFailUntilItIsBack) {
  TLog log(time, "Log/All msg", "", TLogNaming::lnDaily);
  BlockFolder(home / "Log/All msg");
  EXPECT_THROW(log.Add("lost"), std::runtime_error);
  std::filesystem::remove(home / "Log/All msg");
  log.Add("back");
  EXPECT_EQ(ReadFile(home / "Log/All msg/2024-03-07.log"), kStamp + "back\r\n");
}

// The next log receives the message as given, so its separator is written there too.
TEST_F(TLogTest, NextLogGetsTheMessageWithItsSeparator) {
  TLog next(time, "Other", "copy", TLogNaming::lnFixedName);
  TLog log(time, "Log", "main", TLogNaming::lnFixedName, {}, &next);
  log.Add("\0sep"s);
  const std::string expected = "\r\n" + kStamp + "sep\r\n";
  EXPECT_EQ(ReadFile(home / "Log/main.log"), expected);
  EXPECT_EQ(ReadFile(home / "Other/copy.log"), expected);
}

// Only a channel whose third field is true blinks, and the blink comes right after its line event.
TEST_F(TLogTest, IndicatorBlinksOnlyForChannelsThatHaveOne) {
  RecordingObserver observer;
  TLog errors(time, "Log", "Errors", TLogNaming::lnFixedName, {&observer, "Errors", true});
  TLog all(time, "Log/All msg", "", TLogNaming::lnDaily, {&observer, "All msg", false});
  errors.Add("e");
  all.Add("a");
  EXPECT_EQ(observer.Events(), (std::vector<std::string>{"Errors|" + kStamp + "e", "blink Errors",
                                                         "All msg|" + kStamp + "a"}));
}

}  // namespace
}  // namespace talvero
