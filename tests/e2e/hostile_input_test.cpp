// What a hostile unit or a hostile user of the same machine can make the real
// talvero --service do: forge a line for the monitoring software, fill the
// disk with rejection lines, or write through a link planted in the home folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "e2e/service_fixture.hpp"
#include "protocol/crc8.hpp"
#include "support/file_bytes.hpp"

namespace talvero::e2e {
namespace {

namespace fs = std::filesystem;

bool AllPrintableLines(const std::string& log) {
  // Every byte printable ASCII, or the CR LF that ends a line.
  for (size_t i = 0; i < log.size(); ++i) {
    const char c = log[i];
    if (c == '\r' && i + 1 < log.size() && log[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c < 0x20 || c > 0x7E) {
      return false;
    }
  }
  return true;
}

// An "@" would make the line pass for the heartbeat, which is answered at
// once but neither journaled nor logged: an acknowledged alarm a crash loses.
TEST_F(ServiceHost, AnAccountHoldingADc4ACrOrAnAtReachesTheStationAsOneLineWithQuestionMarks) {
  UseSettings(0);
  StationPty station(DevDir(), "COM1");
  auto receiver = Start();
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
  station.ReleaseSlave();
  struct Case {
    std::string account;
    std::string line;
    std::string shown;
    std::string what;
  };
  const Case cases[] = {
      {"1@34", "5077 181?34E13001005", "1@34", "THE HEARTBEAT'S MARK '@'"},
      {std::string("\x14") + "234", "5077 18?234E13001005", "\\x14234",
       "BYTES THAT ARE NOT PRINTABLE"},
      {"12\r4", "5077 1812?4E13001005", "12\\x0D4", "BYTES THAT ARE NOT PRINTABLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    UnitSocket unit(UnitSocket::Kind::Udp, port_);
    unit.Send(AlarmEvent(0x0012, c.account, "113001005"));
    const auto answer = unit.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[0], 1);  // delivered, so acknowledged
    // One line on the wire, ended by its one DC4.
    EXPECT_EQ(station.ReadUntil("\x14"), c.line + '\x14');
    station.Write("\x06");
    ASSERT_TRUE(WaitUntil([&] {
      return ImpMsgLog().find("!! [Unit 0012] ALARM WITH " + c.what + ": [Account " + c.shown +
                              "]") != std::string::npos;
    }));
    // Sent as a line of its own, not as a heartbeat. The line leaves before
    // the end of the loop turn that logs it: the log may follow a moment later.
    EXPECT_TRUE(WaitUntil([&] { return AllMsgLog().find(">> " + c.line) != std::string::npos; }));
    EXPECT_NE(AllMsgLog().find("[Unit 0012] [Account " + c.shown + "] [FrameID=1]"),
              std::string::npos);
  }
  EXPECT_EQ(station.ReadFor(std::chrono::milliseconds(300)), "");
  EXPECT_TRUE(AllPrintableLines(ImpMsgLog()));
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
  // The record keeps the account as received.
  const std::string db = ReadFile(Home() / "Talvero.db");
  ASSERT_GE(db.size(), 0x13u * 40);
  EXPECT_EQ(db.substr(0x12 * 40 + 30, 4), "12\r4");
}

TEST_F(ServiceHost, AFloodOfBadFramesWritesAFewLinesASecondAndTheirCount) {
  UseSettings(0);
  auto receiver = Start();
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
  constexpr int kFrames = 300;
  UnitSocket unit(UnitSocket::Kind::Udp, port_);
  std::string badCrc = AddCrc8(std::string("\x23\x00\x01", 3) + "xyzab");
  badCrc.back() = static_cast<char>(badCrc.back() ^ 0x5A);
  int nacks = 0;
  for (int i = 0; i < kFrames; ++i) {
    unit.Send(badCrc);
    const auto answer = unit.Receive();
    nacks += answer && (*answer)[0] == 2 ? 1 : 0;
  }
  EXPECT_EQ(nacks, kFrames);
  // Lines and counts together tell every frame; the lines alone a few a second.
  const std::regex count(R"(\.\.\. (\d+) more rejected frames from 127\.0\.0\.1)");
  int told = 0;
  int lines = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string imp = ImpMsgLog();
    lines = 0;
    for (size_t at = imp.find("containing INVALID CRC"); at != std::string::npos;
         at = imp.find("containing INVALID CRC", at + 1)) {
      ++lines;
    }
    told = 0;
    for (std::sregex_iterator it(imp.begin(), imp.end(), count), end; it != end; ++it) {
      told += std::stoi((*it)[1]);
    }
    return lines + told == kFrames;
  }));
  EXPECT_GE(lines, 5);
  EXPECT_LT(lines, kFrames / 2);
  // A unit with good frames is served as ever.
  const auto answer = SendAlarmOverUdp();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)[0], 1);
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

// A forged sender must not get answers bigger than what it sent: nothing
// shorter than a frame is answered, and it is still logged.
TEST_F(ServiceHost, ADatagramShorterThanAnyFrameGetsNoAnswer) {
  UseSettings(0);
  auto receiver = Start();
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
  UnitSocket unit(UnitSocket::Kind::Udp, port_);
  for (const std::string& datagram : {std::string(), std::string("\x23"), std::string(8, '\x23')}) {
    SCOPED_TRACE(datagram.size());
    unit.Send(datagram);
    EXPECT_EQ(unit.Receive(std::chrono::milliseconds(500)), std::nullopt);
  }
  EXPECT_TRUE(WaitUntil([&] {
    return ImpMsgLog().find("Receive TOO SHORT STRING from 127.0.0.1 (1 b.)") != std::string::npos;
  }));
  const auto answer = SendAlarmOverUdp();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)[0], 1);
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

// A link planted in place of a file or folder the service writes: the link's
// target stays as it was, and the refusal is reported by the file's name.
TEST_F(ServiceHost, APlantedLinkIsNeverWrittenThroughAndIsReportedByName) {
  const fs::path outside = home_.path() / "outside";
  struct Case {
    std::string planted;  // below the home folder
    bool folder;
    bool listens;        // the service still serves units
    std::string report;  // where the refusal is told
    std::string text;
  };
  const Case cases[] = {
      {"Talvero.db", false, false, "Log_Service/Errors.log",
       "Cannot open file \"" + (Home() / "Talvero.db").string() +
           "\". A symbolic link stands in its place, which is not followed"},
      {"Talvero_station.jnl", false, true, "Log_Service/Errors.log",
       (Home() / "Talvero_station.jnl").string() +
           ": A symbolic link stands in its place, which is not followed"},
      {"Log_Service/Imp_msg.log", false, true, "Log_Service/Errors.log",
       "Imp_msg.log\": A symbolic link stands in its place, which is not followed"},
      {"Log_Service/All msg", true, false, "output.txt",
       "Error in proc ServiceExecute: Cannot create log folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted);
    fs::remove_all(Home());
    fs::remove_all(outside);
    fs::remove(Output());
    UseSettings(0);
    fs::create_directories(outside);
    const fs::path target = outside / "target";
    if (c.folder) {
      fs::create_directories(target);
    } else {
      WriteFile(target, "precious");
    }
    fs::create_directories((Home() / c.planted).parent_path());
    fs::create_symlink(target, Home() / c.planted);
    StationPty station(DevDir(), "COM1");
    auto receiver = Start();
    if (c.listens) {
      ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
      station.ReleaseSlave();
      // An alarm makes the service write its journal and "Imp_msg"; it is
      // delivered all the same.
      EXPECT_TRUE(SendAlarmOverUdp());
      EXPECT_TRUE(AnswerUntil(station, "5077 181234E13001005"));
    }
    const fs::path report = c.report == "output.txt" ? Output() : Home() / c.report;
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(report).find(c.text) != std::string::npos; }))
        << ReadFile(report);
    receiver->Signal(SIGTERM);
    EXPECT_EQ(receiver->WaitExit(), 0);
    if (c.folder) {
      EXPECT_TRUE(fs::is_empty(target));
    } else {
      EXPECT_EQ(ReadFile(target), "precious");
    }
    EXPECT_TRUE(fs::is_symlink(Home() / c.planted));
    fs::remove_all(DevDir());
    fs::create_directories(DevDir());
  }
}

// Run with the umask most shells have, the service makes nothing another user
// can read: in a plain home only the owner (and the group for the records),
// in a home shared by its group (set-group-ID, as the package makes it) the
// group alone.
TEST_F(ServiceHost, NothingTheServiceCreatesIsReadableByOthers) {
  const mode_t umaskBefore = ::umask(022);
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared home" : "plain home");
    fs::remove_all(Home());
    UseSettings(0);
    fs::permissions(Home(), fs::perms(shared ? 02770 : 0755));
    StationPty station(DevDir(), "COM1");
    auto receiver = Start();
    ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
    station.ReleaseSlave();
    SendAlarmInZone("005");
    EXPECT_TRUE(AnswerUntil(station, "5077 181234E13001005"));
    receiver->Signal(SIGTERM);
    EXPECT_EQ(receiver->WaitExit(), 0);
    const auto file = fs::perms(shared ? 0660 : 0640);
    const auto folder = fs::perms(shared ? 02770 : 0750);
    for (const char* made : {"Talvero.db", "Talvero_station.jnl", "Log_Service/Imp_msg.log"}) {
      SCOPED_TRACE(made);
      EXPECT_EQ(fs::status(Home() / made).permissions(), file);
    }
    int seen = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Home())) {
      if (entry.path() == Home() / "Talvero.ini") {
        continue;  // the test's own
      }
      SCOPED_TRACE(entry.path().string());
      ++seen;
      EXPECT_EQ(entry.status().permissions(), entry.is_directory() ? folder : file);
    }
    EXPECT_GE(seen, 5);
  }
  ::umask(umaskBefore);
}

// A FIFO where the settings are read would keep the service from ever
// listening: it is refused at once and named in "Errors".
TEST_F(ServiceHost, AFifoInPlaceOfTheSettingsIsReportedAndTheServiceRuns) {
  fs::create_directories(Home());
  ASSERT_EQ(::mkfifo((Home() / "Talvero.ini").c_str(), 0644), 0);
  auto receiver = Start();
  const std::string text = (Home() / "Talvero.ini").string() + ": Not a regular file";
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(Home() / "Log_Service/Errors.log").find(text) != std::string::npos;
  })) << ReadFile(Home() / "Log_Service/Errors.log");
  // Past the settings: the built-in port is listened on, or named as busy.
  EXPECT_TRUE(WaitUntil([&] {
    return (AllMsgLog() + ImpMsgLog() + ReadFile(Home() / "Log_Service/Errors.log"))
               .find("33665") != std::string::npos;
  })) << AllMsgLog();
  EXPECT_TRUE(fs::exists(Home() / "Talvero.db"));
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

}  // namespace
}  // namespace talvero::e2e
