/*
 * Tests saving and loading the per-unit communication-trouble limits file. SaveCommTrData writes a
 * header line, then one CRLF-ended 'unit:level:value' line for each limit differing from the given
 * defaults, ordered by unit then level. It refuses a symbolic link at the file's path.
 * LoadCommTrData reads that layout or an older one of bare values, changes nothing when the file
 * is missing, and throws runtime_error naming the line on a bad number, keeping no limit from that
 * file.
 */
#include "station/comm_trouble_data.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/settings.hpp"
#include "station/comm_trouble_limits.hpp"
#include "support/file_bytes.hpp"
#include "support/recording_logger.hpp"
#include "support/temp_dir.hpp"

namespace talvero {
namespace {

using testing::ReadFile;
using testing::RecordingLogger;
using testing::TempDir;
using testing::WriteFile;

const CommTrLimit kDefaults{15, 60, 240};

class CommTrDataTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path file = dir.path() / "ctdata.dat";
  // Units up to 0xFFFF are indexed below.
  std::vector<CommTrLimit> limits = std::vector<CommTrLimit>(kUnitCount, kDefaults);
  RecordingLogger log;
};

TEST_F(CommTrDataTest, SaveWritesOnlyWhatDiffersFromTheDefaults) {
  // Units are written in decimal and levels as 1 to 3, so limits[0x1A][2] = 0 is saved as
  // '26:3:0'. Zero and negative values are saved like any other.
  limits[0x1A][0] = 30;
  limits[0x1A][2] = 0;
  limits[5][1] = 90;
  limits[0xFFFF][0] = -3;
  ASSERT_TRUE(SaveCommTrData(file, limits, kDefaults, log));
  EXPECT_EQ(ReadFile(file), "Comm Troubles\r\n5:2:90\r\n26:1:30\r\n26:3:0\r\n65535:1:-3\r\n");
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(CommTrDataTest, SaveWithNothingDifferentWritesTheFirstLineOnly) {
  // The old content is replaced, not appended to.
  WriteFile(file, "old content that must go\r\n");
  ASSERT_TRUE(SaveCommTrData(file, limits, kDefaults, log));
  EXPECT_EQ(ReadFile(file), "Comm Troubles\r\n");
}

TEST_F(CommTrDataTest, AChangedDefaultLeavesEditedUnitsToBeSaved) {
  Settings settings;
  InitCommTrLimits(limits, settings);
  limits[7][0] = 30;
  // Units still on the old default follow the new one, so none is written, while unit 7's edited
  // value is kept and saved.
  ChangeCommTrDefault(settings, limits, 1, 20);
  ASSERT_TRUE(SaveCommTrData(file, limits, CommTrDefaults(settings), log));
  EXPECT_EQ(ReadFile(file), "Comm Troubles\r\n7:1:30\r\n");
}

TEST_F(CommTrDataTest, SaveIntoAMissingFolderReportsToTheErrorsLog) {
  // The missing folder is not created: false comes back with one ErrorText entry naming the file.
  file = dir.path() / "Resources" / "ctdata.dat";
  EXPECT_FALSE(SaveCommTrData(file, limits, kDefaults, log));
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].kind, RecordingLogger::Kind::ErrorText);
  EXPECT_NE(log.entries[0].text.find("ctdata.dat"), std::string::npos);
}

TEST_F(CommTrDataTest, ALinkPlantedInTheFilesPlaceIsRefusedAndItsTargetStays) {
  const std::filesystem::path target = dir.path() / "target";
  WriteFile(target, "precious");
  std::filesystem::create_symlink(target, file);
  limits[5][1] = 90;
  EXPECT_FALSE(SaveCommTrData(file, limits, kDefaults, log));
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].kind, RecordingLogger::Kind::ErrorText);
  // The exact message is checked, and the link's target must keep its content.
  EXPECT_EQ(log.entries[0].text, "Cannot create file \"" + file.string() +
                                     "\". A symbolic link stands in its place, which is not "
                                     "followed");
  EXPECT_EQ(ReadFile(target), "precious");
  // In place of the temporary file beside it: removed as a link, the file is written.
  std::filesystem::remove(file);
  std::filesystem::path fresh = file;
  fresh += ".tmp";
  std::filesystem::create_symlink(target, fresh);
  log.entries.clear();
  // The save succeeds with the link at the temporary path, and the unchanged target shows nothing
  // went through the link.
  EXPECT_TRUE(SaveCommTrData(file, limits, kDefaults, log));
  EXPECT_EQ(ReadFile(file), "Comm Troubles\r\n5:2:90\r\n");
  EXPECT_EQ(ReadFile(target), "precious");
}

TEST_F(CommTrDataTest, WhatIsSavedIsLoadedBack) {
  limits[0][0] = 1;
  limits[300][1] = 9999;
  limits[65535][2] = 0;
  // Units 0 and 65535, a four-digit value and a zero must all survive the round trip.
  const std::vector<CommTrLimit> saved = limits;
  ASSERT_TRUE(SaveCommTrData(file, limits, kDefaults, log));
  std::vector<CommTrLimit> loaded(kUnitCount, kDefaults);
  LoadCommTrData(file, loaded);
  EXPECT_EQ(loaded, saved);
}

// A missing file is no error: nothing is thrown and nothing changes.
TEST_F(CommTrDataTest, AMissingFileChangesNothing) {
  LoadCommTrData(file, limits);
  EXPECT_EQ(limits, std::vector<CommTrLimit>(kUnitCount, kDefaults));
}

TEST_F(CommTrDataTest, CurrentLayout) {
  WriteFile(file,
            "Comm Troubles\r\n"
            "26:1:30\r\n"
            "70000:2:31\r\n"  // no such unit: taken as unit 0
            "-4:3:32\r\n"
            "5:4:30\r\n"  // no such level
            "5:1\r\n"     // not three parts
            "5:1:2:3\r\n"
            "\r\n"
            "7:2:-5\n"  // a lone LF ends a line too
            " 8 : 3 : 45 \r\n"
            "9:1:+12");  // the last line needs no terminator
  // Units 70000 and -4 both land on unit 0, which gets levels 2 and 3. Level 4, two- or four-part
  // lines and blank lines are skipped without error. Spaces around parts are trimmed and a leading
  // '+' is accepted.
  LoadCommTrData(file, limits);
  std::vector<CommTrLimit> expected(kUnitCount, kDefaults);
  expected[26][0] = 30;
  expected[0][1] = 31;
  expected[0][2] = 32;
  expected[7][1] = -5;
  expected[8][2] = 45;
  expected[9][0] = 12;
  EXPECT_EQ(limits, expected);
}

TEST_F(CommTrDataTest, OlderLayoutHoldsThreeBareValuesPerUnit) {
  WriteFile(file, "20\r\n90\r\n300\r\n21\r\n0\r\n");
  // Values are taken three at a time for units 0, 1 and so on. The short last group sets only unit
  // 1's first two levels, so its level 3 keeps the default 240.
  LoadCommTrData(file, limits);
  std::vector<CommTrLimit> expected(kUnitCount, kDefaults);
  expected[0] = {20, 90, 300};
  expected[1] = {21, 0, 240};
  EXPECT_EQ(limits, expected);
}

TEST_F(CommTrDataTest, TheFirstLineSwitchesAnOlderFileToTheCurrentLayout) {
  // The two bare values read first fill unit 0's levels 1 and 2. After the header, '3:1:44' is
  // read in the current layout.
  WriteFile(file, "20\r\n90\r\nComm Troubles\r\n3:1:44\r\n");
  LoadCommTrData(file, limits);
  EXPECT_EQ(limits[0], (CommTrLimit{20, 90, 240}));
  EXPECT_EQ(limits[3], (CommTrLimit{44, 60, 240}));
}

TEST_F(CommTrDataTest, ANumberThatCannotBeReadStopsTheReadWithAnError) {
  // Each file holds a part that is not a plain decimal int: letters, empty, an inner space,
  // overflow, hex, doubled or mixed signs, or a blank line in the older layout. In the '++3' file
  // a good line comes first, yet it is not kept either.
  const char* const files[] = {
      "Comm Troubles\r\nab:1:30\r\n",
      "Comm Troubles\r\n5:x:30\r\n",
      "Comm Troubles\r\n5:1:\r\n",
      "Comm Troubles\r\n5:1:3 0\r\n",
      "Comm Troubles\r\n5:1:99999999999\r\n",
      "Comm Troubles\r\n5:1:0x1E\r\n",
      "20\r\nabc\r\n",
      "20\r\n\r\n90\r\n",
      "Comm Troubles\r\n6:1:30\r\n5:1:++3\r\n",
      "Comm Troubles\r\n5:1:+-3\r\n",
  };
  for (const char* content : files) {
    WriteFile(file, content);
    std::vector<CommTrLimit> loaded(kUnitCount, kDefaults);
    EXPECT_THROW(LoadCommTrData(file, loaded), std::runtime_error) << content;
    // Nothing of a broken file is taken.
    EXPECT_EQ(loaded, std::vector<CommTrLimit>(kUnitCount, kDefaults)) << content;
  }
}

TEST_F(CommTrDataTest, TheErrorNamesTheLine) {
  WriteFile(file, "Comm Troubles\r\n1:1:1\r\n5:x:30\r\n");
  try {
    LoadCommTrData(file, limits);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("line 3: 'x' is not a valid integer value"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace talvero
