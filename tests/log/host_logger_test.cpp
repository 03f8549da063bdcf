/*
 * Runs the same logger checks against both host kinds through MakeHostLogger. Each parameter gives
 * the host's log root folder and the exact error line that host writes; only the Service one ends
 * with a period. LogHome provides the home folder and virtual time, and RecordingObserver sees
 * each channel's lines. The Desktop host writes All msg in the background, so tests wait on the
 * observer before stopping the writer or reading files.
 */
#include "log/host_logger.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "log/desktop_logger.hpp"
#include "log/service_logger.hpp"
#include "log_home.hpp"
#include "recording_observer.hpp"

namespace talvero {
namespace {

using testing::At;
using testing::kStamp;
using testing::LogHome;
using testing::ReadFile;
using testing::RecordingObserver;
using testing::TempHome;
using testing::VirtualTime;

struct HostCase {
  HostKind kind;
  const char* root;
  const char* errReport;
};

// Lets gtest show a parameter by its root folder instead of raw bytes.
void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.root;
}

class HostLoggerTest : public ::testing::TestWithParam<HostCase>, protected LogHome {
 protected:
  RecordingObserver observer;
  // Built for each test from its parameter, using the time that LogHome provides.
  std::unique_ptr<HostLogger> logger = MakeHostLogger(GetParam().kind, time, observer);

  // The desktop host writes "All msg" in the background, and stopping its
  // writer drops what it has not reached yet.
  void WaitForAllMsgLines(size_t count) {
    if (GetParam().kind == HostKind::Desktop) {
      ASSERT_TRUE(observer.WaitForLines(kAllMsgChannel, count));
    }
  }

  std::string File(const std::string& relative) const {
    return ReadFile(home / (std::string(GetParam().root) + "/" + relative));
  }
};

// Retention never touches today's file: it is bounded by half the folder's
// limit instead, so a flood cannot take the folder past it in one day.
TEST_P(HostLoggerTest, TodaysAllMsgFileTakesHalfTheFoldersLimitAtMost) {
  // The limit is four lines, and today's file gets half of it: two lines land, then the bound
  // line. The other three are left out, and the bound shows as 0.0 MB because so few bytes round
  // to zero.
  const std::string line = kStamp + "0123456789\r\n";
  logger->BoundDayFile(4 * line.size());
  for (int i = 0; i < 5; ++i) {
    logger->LogAllMsg("0123456789");
  }
  WaitForAllMsgLines(5);
  // Files are read only after the background writer is stopped and pending writes are flushed.
  logger->StopWriter();
  logger->FlushWrites();
  EXPECT_EQ(
      File("All msg/2024-03-07.log"),
      line + line + kStamp + "!! LOG FILE AT ITS BOUND OF 0.0 MB: FURTHER LINES ARE LEFT OUT\r\n");
}

TEST_P(HostLoggerTest, ChannelsLieInTheHostsFoldersWithTheirFileNames) {
  EXPECT_EQ(logger->AllMsgLog().FilePath(time.Now()),
            (home / (std::string(GetParam().root) + "/All msg/2024-03-07.log")).string());
  EXPECT_EQ(logger->ImpMsgLog().FilePath(time.Now()),
            (home / (std::string(GetParam().root) + "/Imp_msg.log")).string());
  EXPECT_EQ(logger->ErrorsLog().FilePath(time.Now()),
            (home / (std::string(GetParam().root) + "/Errors.log")).string());
}

// Every channel's line reaches All msg except error lines. "Application closed" adds an empty line
// after itself.
TEST_P(HostLoggerTest, OneRunWritesEveryChannelAsItsHostDoes) {
  logger->LogApplicationStarted();
  logger->LogAllMsg("Listening");
  logger->LogImpMsg("!! CAN NOT OPEN SERIAL PORT COM1");
  logger->LogErr("ConnDB", "disk gone");
  logger->LogErrorText("Database will not load.");
  // Three lines: started, Listening, and the Imp_msg line copied into All msg.
  WaitForAllMsgLines(3);
  logger->LogApplicationClosed();

  EXPECT_EQ(File("All msg/2024-03-07.log"),
            kStamp + "Application started..\r\n" + kStamp + "Listening\r\n" + kStamp +
                "!! CAN NOT OPEN SERIAL PORT COM1\r\n" + kStamp + "Application closed\r\n\r\n");
  EXPECT_EQ(File("Imp_msg.log"), kStamp + "!! CAN NOT OPEN SERIAL PORT COM1\r\n");
  EXPECT_EQ(File("Errors.log"),
            kStamp + GetParam().errReport + "\r\n" + kStamp + "Database will not load.\r\n");
}

// A folder at Imp_msg.log's path makes LogImpMsg throw. The line is then not copied into All msg,
// which holds only the closing line.
TEST_P(HostLoggerTest, FailedImpMsgWriteIsRaisedAndDoesNotReachAllMsg) {
  std::filesystem::create_directory(home / (std::string(GetParam().root) + "/Imp_msg.log"));
  EXPECT_THROW(logger->LogImpMsg("important"), std::runtime_error);
  logger->LogApplicationClosed();
  EXPECT_EQ(File("All msg/2024-03-07.log"), kStamp + "Application closed\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostLoggerTest,
    ::testing::Values(HostCase{HostKind::Service, "Log_Service",
                               "ERR in ConnDB, Error Msg: disk gone."},
                      HostCase{HostKind::Desktop, "Log", "ERR in ConnDB, Error Msg: disk gone"}),
    [](const auto& info) { return info.param.kind == HostKind::Service ? "Service" : "Desktop"; });

TEST(MakeHostLogger, GivesEachHostItsOwnKind) {
  TempHome home;
  VirtualTime time(At(2024, 3, 7));
  RecordingObserver observer;
  EXPECT_NE(dynamic_cast<ServiceLogger*>(MakeHostLogger(HostKind::Service, time, observer).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<DesktopLogger*>(MakeHostLogger(HostKind::Desktop, time, observer).get()),
            nullptr);
}

}  // namespace
}  // namespace talvero
