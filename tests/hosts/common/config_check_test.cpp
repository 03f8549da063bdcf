/*
 * Tests CheckConfig, which reads a home folder and a CommandLine and returns a ConfigReport: text
 * lines plus an ok flag. Each test builds a home and a dev folder under a TempDir, with one empty
 * fake serial device. It then changes the CommandLine or writes settings, database, keys or
 * journal files, and matches whole report lines. Lines that start with kProblemPrefix go with ok
 * being false, and the last line sums up whether a start would receive alarms. Several tests also
 * read the files back, or find home still empty, to show that the check writes nothing.
 */
#include "hosts/common/config_check.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/unit_record.hpp"
#include "station/journal_records.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace talvero {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Builds a settings file in the 14-key layout with CRLF line ends, the count the older-layout test
// expects. Only the receiver port and the serial port vary, so each case changes one value and
// keeps the rest valid.
std::string Settings(std::string_view port, std::string_view serialPort = "COM1") {
  return fmt::format(
      "TcpUdpSrvPort={}\r\nSerialPort={}\r\nCommTrouble1=15\r\nCommTrouble2=60\r\n"
      "CommTrouble3=240\r\nCommTrStartUpDelay=7\r\nPingInvToMonitSoft=0\r\nEncrMarker=0\r\n"
      "AutoStartUp=0\r\nSystemTray=0\r\nPlaySounds=0\r\nReceiverNumber=7\r\nLineNumber=7\r\n"
      "EncryptionKey=9873\r\n",
      port, serialPort);
}

class ConfigCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Home and dev are siblings under the TempDir; the empty ttyS0 makes the default COM1 resolve
    // to an existing device.
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(dev());
    WriteFile(dev() / "ttyS0", "");
    // Points the check at the fake dev folder. The cases show the mapping it uses: COM1 gives
    // ttyS0, COM2 gives ttyS1, USB0 gives ttyUSB0.
    line.devDir = dev().string();
  }

  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path dev() const { return dir_.path() / "dev"; }

  // Reads the current line and files on every call, so a test can change either between two
  // checks.
  ConfigReport Check() const { return CheckConfig(line, home()); }

  // Compares whole lines, not substrings, so any change in wording fails the test.
  static bool Says(const ConfigReport& report, std::string_view text) {
    return std::ranges::any_of(report.lines, [&](const std::string& l) { return l == text; });
  }
  // Collects only the problem lines, one per line, to print when an expectation fails.
  static std::string Problems(const ConfigReport& report) {
    std::string problems;
    for (const std::string& l : report.lines) {
      if (l.starts_with(kProblemPrefix)) {
        problems += l + "\n";
      }
    }
    return problems;
  }

  CommandLine line;

 private:
  TempDir dir_;
};

TEST_F(ConfigCheckTest, ThePanelsPortAndTheLinesOfItsKeysFileThatCannotBeRead) {
  // With dc09Port unset, no report line mentions DC-09 at all.
  EXPECT_FALSE(std::ranges::any_of(
      Check().lines, [](const std::string& l) { return l.find("DC-09") != std::string::npos; }));
  line.dc09Port = 3061;
  EXPECT_TRUE(Says(Check(), "Standard panels (DC-09): TCP and UDP port 3061 on every address"));
  const auto keys = home() / "Talvero_dc09.ini";
  WriteFile(keys, "1234 - 0\n5678 short 0\n");
  // Leaves only owner read and write on the keys file before the check.
  std::filesystem::permissions(
      keys, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const ConfigReport report = Check();
  EXPECT_FALSE(report.ok);
  EXPECT_TRUE(Says(report, "Panel keys: 2 account(s) in " + keys.string()));
  EXPECT_NE(Problems(report).find("line 2: account 5678"), std::string::npos) << Problems(report);
}

// With no files in home, the report describes built-in values: port 33665, COM1, a 30 s heartbeat.
TEST_F(ConfigCheckTest, AnEmptyHomeStartsWithTheBuiltInValuesAndIsLeftEmpty) {
  const ConfigReport report = Check();
  EXPECT_TRUE(report.ok) << Problems(report);
  const std::string h = home().string();
  EXPECT_TRUE(Says(report, "Settings: " + h +
                               "/Talvero.ini is missing: a start writes it with "
                               "the built-in values"));
  EXPECT_TRUE(Says(report, "Units: TCP and UDP port 33665 on every address"));
  EXPECT_TRUE(Says(report, "Station lines: the serial port COM1 (" + dev().string() + "/ttyS0)"));
  EXPECT_TRUE(Says(report, "Heartbeat: every 30 s"));
  EXPECT_TRUE(Says(report, "Unit database: " + h +
                               "/Talvero.db is missing: a start creates it "
                               "empty"));
  EXPECT_TRUE(Says(report, "Station journal: no line waits"));
  EXPECT_EQ(report.lines.back(), "A start would receive alarms as above.");
  // The check created neither the settings file nor the database.
  EXPECT_TRUE(std::filesystem::is_empty(home()));
}

TEST_F(ConfigCheckTest, WhatAStartWouldNotDoAsConfiguredIsAProblem) {
  struct Case {
    const char* what;
    std::string settings;
    std::string database;  // bytes of Talvero.db; none when empty
    std::string problem;
  };
  const std::string h = home().string();
  // 65535 is refused although it is a valid TCP port, because the accepted range ends at 65534.
  // The escape sequence is echoed as \x1B so the report cannot carry a raw control character. The
  // database must be exactly 2621440 bytes; 100 bytes is refused.
  const Case cases[] = {
      {"a port that is no number", Settings("33b65"), "",
       "Problem: TcpUdpSrvPort \"33b65\" in Talvero.ini is not a whole number from 1 to 65534: "
       "the receiver listens on port 33665 on every address instead"},
      {"a port out of range", Settings("65535"), "",
       "Problem: TcpUdpSrvPort \"65535\" in Talvero.ini is not a whole number from 1 to 65534: "
       "the receiver listens on port 33665 on every address instead"},
      {"a key left out", "SerialPort=COM1\r\n", "",
       "Problem: TcpUdpSrvPort has no value in Talvero.ini: the receiver listens on port 33665 "
       "on every address instead"},
      {"a value with a control character", Settings("1\x1b[2J"), "",
       "Problem: TcpUdpSrvPort \"1\\x1B[2J\" in Talvero.ini is not a whole number from 1 to "
       "65534: the receiver listens on port 33665 on every address instead"},
      {"a valid file", Settings("4000"), "", ""},
      {"a serial port that is not there", Settings("4000", "COM2"), "",
       "Problem: Station lines: the serial port COM2 (" + dev().string() +
           "/ttyS1) does not exist: the lines wait until it is there"},
      {"a database of a wrong size", Settings("4000"), std::string(100, '\0'),
       "Problem: Unit database: " + h +
           "/Talvero.db has 100 bytes, not 2621440: a start does not listen for units"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh home, so no file from the previous case reaches the next
    // check.
    std::filesystem::remove_all(home());
    std::filesystem::create_directories(home());
    WriteFile(home() / "Talvero.ini", c.settings);
    // An empty string means no database file at all; a missing database is only a notice, not a
    // problem.
    if (!c.database.empty()) {
      WriteFile(home() / "Talvero.db", c.database);
    }
    const ConfigReport report = Check();
    // An empty problem marks a case that must pass with ok true.
    if (c.problem.empty()) {
      EXPECT_TRUE(report.ok) << Problems(report);
      continue;
    }
    EXPECT_FALSE(report.ok);
    EXPECT_TRUE(Says(report, c.problem)) << Problems(report);
    // One problem is enough to change the closing line from the success text.
    EXPECT_EQ(report.lines.back(), "A start would not run as configured: see the problems above.");
    // Even when the check falls back to defaults, the settings file keeps its bytes.
    EXPECT_EQ(ReadFile(home() / "Talvero.ini"), c.settings);
  }
}

TEST_F(ConfigCheckTest, AHomeThatIsNoFolderIsTheOnlyProblemTold) {
  std::filesystem::remove_all(home());
  // Home is made a regular file instead of a folder; the Home problem must then be the first
  // report line.
  WriteFile(home(), "");
  const ConfigReport report = Check();
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.lines.front(), "Problem: Home: " + home().string() +
                                      " is not a folder: a start cannot make its logs there");
}

TEST_F(ConfigCheckTest, AnOlderLayoutIsReadAsTheStartUpgradesItAndIsLeftAsItIs) {
  // The older layout has values in order and no keys: the first gives port 888 and the seventh the
  // 45 s heartbeat.
  const std::string old = "888\r\nCOM1\r\n20\r\n90\r\n300\r\n5\r\n45\r\n";
  WriteFile(home() / "Talvero.ini", old);
  const ConfigReport report = Check();
  EXPECT_TRUE(report.ok) << Problems(report);
  EXPECT_TRUE(
      Says(report, "Settings: " + home().string() +
                       "/Talvero.ini has an older layout: a start brings it up to 14 keys"));
  EXPECT_TRUE(Says(report, "Units: TCP and UDP port 888 on every address"));
  EXPECT_TRUE(Says(report, "Heartbeat: every 45 s"));
  // The upgrade is only described; the file on disk keeps the older layout.
  EXPECT_EQ(ReadFile(home() / "Talvero.ini"), old);
}

TEST_F(ConfigCheckTest, TellsTheStationOutputAndTheLinesTheJournalHolds) {
  WriteFile(home() / "Talvero.ini", Settings("4000", "COM9"));
  // Three lines queued, the first answered; then a record cut short.
  const std::string journal = LineRecord(1, "5070 18123401") + LineRecord(2, "5070 1812") +
                              LineRecord(3, "5070 18") + RemovedRecord(1) + "L00";
  WriteFile(home() / "Talvero_station.jnl", journal);
  line.stationTcp = NetAddress{"10.0.0.5", 10001};
  // The backup serial port USB0 has no ttyUSB0 in the fake dev folder, so it is reported as a
  // problem.
  line.stationBackup = StationBackup{std::nullopt, "USB0"};
  const ConfigReport report = Check();
  EXPECT_TRUE(Says(report, "Station lines: over TCP to 10.0.0.5:10001"));
  EXPECT_TRUE(Says(report,
                   "Problem: Station lines while that output is lost or silent: the "
                   "serial port USB0 (" +
                       dev().string() +
                       "/ttyUSB0) does not exist: the lines wait until it is there"));
  // Three queued lines minus the one removed leaves 2 waiting.
  EXPECT_TRUE(Says(report, "Station journal: 2 line(s) wait and go out first"));
  EXPECT_TRUE(Says(report, "Problem: Station journal: " + home().string() +
                               "/Talvero_station.jnl has 0 damaged record(s) and 3 torn byte(s): "
                               "a start keeps a copy aside"))
      << Problems(report);
  // The journal is only read; a start, not the check, sets a copy aside.
  EXPECT_EQ(ReadFile(home() / "Talvero_station.jnl"), journal);
}

TEST_F(ConfigCheckTest, WithAStoreTheUnitFileIsOnlyTakenOverAndNeverMade) {
  // Setting a store replaces the unit database line with the Store line; the check does not
  // connect to the store.
  line.store = "host=127.0.0.1 port=5432 dbname=talvero";
  const std::string h = home().string();
  ConfigReport report = Check();
  EXPECT_TRUE(Says(report,
                   "Store: the station lines and the unit records are kept in PostgreSQL "
                   "(--store); this check does not connect to it"));
  EXPECT_TRUE(std::ranges::none_of(
      report.lines, [](const std::string& l) { return l.starts_with("Unit database:"); }));
  // With a store the check does not create the unit file either.
  EXPECT_FALSE(std::filesystem::exists(home() / "Talvero.db"));

  // A file of exactly kVersion2FileSize bytes is reported as one the store takes over, not as a
  // problem.
  WriteFile(home() / "Talvero.db", std::string(kVersion2FileSize, '\0'));
  report = Check();
  EXPECT_TRUE(Says(report, "Unit database: " + h +
                               "/Talvero.db is taken over by a store that has not taken over "
                               "one yet"));
  // With the store and the full-size file, the report still closes with the success line.
  EXPECT_EQ(report.lines.back(), "A start would receive alarms as above.");
}

}  // namespace
}  // namespace talvero
