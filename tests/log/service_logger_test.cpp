/*
 * Tests the service logger on a prepared home folder and clock. It writes every line to a daily
 * file under "Log_Service/All msg", important lines to Imp_msg.log and errors to Errors.log. The
 * tests show how failed writes are reported, how All msg lines wait for a flush once writes are
 * deferred, and what goes to the journal callback. They also cover quiet mode and reopening files
 * after a rotation.
 */
#include "log/service_logger.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "log_home.hpp"

namespace talvero {
namespace {

using namespace std::string_literals;
using testing::BlockFolder;
using testing::kStamp;
using testing::LogHome;
using testing::ReadFile;

class ServiceLoggerTest : public ::testing::Test, protected LogHome {
 protected:
  // The logger uses the home fixture's clock, so every stamp is the fixed kStamp.
  ServiceLogger logger{time};
};

TEST_F(ServiceLoggerTest, AllMsgLineIsOnDiskWhenTheCallReturns) {
  // The s suffix keeps the leading NUL in the string; the file shows an empty line before the
  // stamped text, which no longer has the NUL.
  logger.LogAllMsg("\0>> 5071 18...."s);
  EXPECT_EQ(ReadFile(home / "Log_Service/All msg/2024-03-07.log"),
            "\r\n" + kStamp + ">> 5071 18....\r\n");
}

// The failure is reported in Errors.log with the path of the day's file, and the line itself is
// not kept anywhere.
TEST_F(ServiceLoggerTest, FailedAllMsgWriteIsReportedToErrorsAndTheMessageIsLost) {
  BlockFolder(home / "Log_Service/All msg");
  logger.LogAllMsg("lost line");
  const std::string errors = ReadFile(home / "Log_Service/Errors.log");
  EXPECT_TRUE(errors.starts_with(kStamp + "Cannot open log file \"")) << errors;
  EXPECT_NE(errors.find("Log_Service/All msg/2024-03-07.log\""), std::string::npos) << errors;
  EXPECT_TRUE(errors.ends_with("\r\n")) << errors;
  EXPECT_EQ(errors.find("lost line"), std::string::npos) << errors;
}

// One important line leads to exactly one flush request. It is in Imp_msg.log at once, while its
// copy for All msg waits for FlushWrites.
TEST_F(ServiceLoggerTest, DeferredAllMsgLinesLeaveWithTheFlushAndAFailedFlushIsReported) {
  int requests = 0;
  logger.DeferWrites([&] { ++requests; });
  logger.LogImpMsg("important");
  EXPECT_EQ(ReadFile(home / "Log_Service/Imp_msg.log"), kStamp + "important\r\n");
  EXPECT_EQ(ReadFile(home / "Log_Service/All msg/2024-03-07.log"), "");
  logger.FlushWrites();
  EXPECT_EQ(ReadFile(home / "Log_Service/All msg/2024-03-07.log"), kStamp + "important\r\n");
  EXPECT_EQ(requests, 1);

  logger.LogAllMsg("lost line");
  BlockFolder(home / "Log_Service/All msg");
  logger.FlushWrites();
  const std::string errors = ReadFile(home / "Log_Service/Errors.log");
  EXPECT_NE(errors.find("Log_Service/All msg/2024-03-07.log\""), std::string::npos) << errors;
  EXPECT_EQ(errors.find("lost line"), std::string::npos) << errors;
}

// When Errors.log cannot be written either, the failure leaves the call as an exception.
TEST_F(ServiceLoggerTest, FailedAllMsgWriteRaisesWhenErrorsCannotBeWrittenEither) {
  BlockFolder(home / "Log_Service");
  EXPECT_THROW(logger.LogAllMsg("nowhere"), std::runtime_error);
}

// Three failures from FlushWrites are told on standard error only once, while a failure from
// another place is told as well.
TEST_F(ServiceLoggerTest, AReportTheErrorsLogCannotTakeGoesToStandardErrorOncePerRun) {
  BlockFolder(home / "Log_Service");
  ::testing::internal::CaptureStderr();
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_THROW(logger.LogErr("FlushWrites", "disk gone"), std::runtime_error);
  }
  EXPECT_THROW(logger.LogErr("StationJournal", "disk gone"), std::runtime_error);
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(told.find("ERR in FlushWrites, Error Msg: disk gone. (not in the \"Errors\" log: "), 0u)
      << told;
  EXPECT_EQ(told.find("ERR in FlushWrites", 1), std::string::npos) << told;
  EXPECT_NE(told.find("ERR in StationJournal, Error Msg: disk gone."), std::string::npos) << told;
}

// Routine All msg lines never reach the journal. The line that began with a NUL arrives as Crit
// without it, other important lines arrive as Notice and errors as Err.
TEST_F(ServiceLoggerTest, ImportantLinesAndErrorsAlsoReachTheJournalWithTheirPriority) {
  std::vector<std::pair<JournalPriority, std::string>> journal;
  logger.SetJournal([&](JournalPriority priority, std::string_view message) {
    journal.emplace_back(priority, std::string(message));
  });
  logger.LogAllMsg("routine");
  logger.LogImpMsg("\0!! SERIAL PORT COM1 LOST"s);
  logger.LogImpMsg("Serial Port COM1 opened again");
  logger.LogErr("ConnDB", "disk gone");
  logger.LogErrorText("ERROR!! Database size is invalid.");
  const std::vector<std::pair<JournalPriority, std::string>> expected = {
      {JournalPriority::Crit, "!! SERIAL PORT COM1 LOST"},
      {JournalPriority::Notice, "Serial Port COM1 opened again"},
      {JournalPriority::Err, "ERR in ConnDB, Error Msg: disk gone."},
      {JournalPriority::Err, "ERROR!! Database size is invalid."},
  };
  EXPECT_EQ(journal, expected);
  // The files have them all the same.
  EXPECT_EQ(ReadFile(home / "Log_Service/Errors.log"),
            kStamp + "ERR in ConnDB, Error Msg: disk gone.\r\n" + kStamp +
                "ERROR!! Database size is invalid.\r\n");
}

// Quiet mode silences the files and the journal alike; once it is off, lines are written again.
TEST_F(ServiceLoggerTest, AQuietLoggerWritesNothingAnywhere) {
  int told = 0;
  logger.SetJournal([&](JournalPriority, std::string_view) { ++told; });
  logger.SetQuiet(true);
  logger.LogAllMsg("routine");
  logger.LogImpMsg("!! SERIAL PORT COM1 LOST");
  logger.LogErr("ConnDB", "disk gone");
  logger.LogErrorText("ERROR!! Database size is invalid.");
  logger.SetQuiet(false);
  logger.LogAllMsg("heard");
  EXPECT_EQ(told, 0);
  EXPECT_EQ(ReadFile(home / "Log_Service/Errors.log"), "");
  EXPECT_EQ(ReadFile(home / "Log_Service/Imp_msg.log"), "");
  EXPECT_EQ(ReadFile(home / "Log_Service/All msg/2024-03-07.log"), kStamp + "heard\r\n");
}

// After the rename the logger would still hold the old file; ReopenFiles makes the next line go to
// a new file at the path.
TEST_F(ServiceLoggerTest, ReopenedFilesTakeTheNextLineAtTheirPathAfterARotation) {
  logger.LogImpMsg("before");
  const auto imp = home / "Log_Service/Imp_msg.log";
  std::filesystem::rename(imp, home / "Log_Service/Imp_msg.log.1");
  logger.ReopenFiles();
  logger.LogImpMsg("after");
  EXPECT_EQ(ReadFile(home / "Log_Service/Imp_msg.log.1"), kStamp + "before\r\n");
  EXPECT_EQ(ReadFile(imp), kStamp + "after\r\n");
}

}  // namespace
}  // namespace talvero
