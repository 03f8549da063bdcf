/*
 * Tests RereadSettings, which reads the settings file again after start-up and applies only the
 * values that differ from the ShownSettings in force. It returns the new shown values and a text
 * listing the changes. Started does the start-up read, marks the host as started and clears the
 * recorded calls, so each test sees only the calls its reread makes.
 */
#include "config/reread_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/read_settings.hpp"
#include "settings_fixture.hpp"

namespace talvero {
namespace {

using testing::kDefaultFile;
using testing::SettingsFixture;
using testing::WriteFile;
using Calls = std::vector<std::string>;

class RereadSettingsTest : public SettingsFixture {
 protected:
  // The settings in force after a start-up read of the default file.
  ShownSettings Started(SettingsEditor& editor, const std::string& file = kDefaultFile) {
    WriteFile(ini, file);
    const auto read = ReadSettings(editor, ini);
    EXPECT_TRUE(read);
    effects.started = true;
    effects.calls.clear();
    return read ? read->shown : ShownSettings{};
  }
  // Replaces the first occurrence of from. from must be in the file, or find returns npos and
  // replace throws std::out_of_range.
  static std::string With(std::string file, const std::string& from, const std::string& to) {
    file.replace(file.find(from), from.size(), to);
    return file;
  }
};

TEST_F(RereadSettingsTest, OnlyTheValuesThatChangedAreApplied) {
  auto editor = Editor(HostKind::Service);
  const ShownSettings inForce = Started(editor);
  WriteFile(ini, With(With(kDefaultFile, "CommTrouble1=15", "CommTrouble1=20"), "LineNumber=7",
                      "LineNumber=3"));
  const auto reread = RereadSettings(editor, ini, inForce);
  ASSERT_TRUE(reread);
  // Changes are listed in grid order as "key old -> new", separated by commas.
  EXPECT_EQ(reread->changes, "CommTrouble1 15 -> 20, LineNumber 7 -> 3");
  EXPECT_EQ(reread->shown.values[2], "20");
  EXPECT_EQ(reread->shown.values[9], "3");
  EXPECT_EQ(settings.LineNumber, 3);
  // The port and the serial port, unchanged, are not touched: connections and
  // the open serial port stay as they are.
  EXPECT_EQ(effects.calls, (Calls{"ChangeCommTrDefault 1 20"}));
}

TEST_F(RereadSettingsTest, APortChangeIsAppliedAndTheKeyIsNotWrittenToTheLog) {
  auto editor = Editor(HostKind::Service);
  const ShownSettings inForce = Started(editor);
  WriteFile(ini, With(With(kDefaultFile, "TcpUdpSrvPort=33665", "TcpUdpSrvPort=34000"),
                      "EncryptionKey=9873", "EncryptionKey=1234"));
  const auto reread = RereadSettings(editor, ini, inForce);
  ASSERT_TRUE(reread);
  // The key's values never appear in the change text, only "changed". The new port goes to
  // ActivateSrvPort with force=false.
  EXPECT_EQ(reread->changes, "TcpUdpSrvPort 33665 -> 34000, EncryptionKey changed");
  EXPECT_EQ(effects.calls, (Calls{"ActivateSrvPort force=false port=34000"}));
  EXPECT_EQ(settings.EncryptionKey, "1234");
}

TEST_F(RereadSettingsTest, AnUnchangedFileChangesNothingAndAMissingOneIsNoRead) {
  auto editor = Editor(HostKind::Service);
  const ShownSettings inForce = Started(editor);
  const auto same = RereadSettings(editor, ini, inForce);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->changes, "");
  EXPECT_EQ(same->shown, inForce);
  EXPECT_TRUE(effects.calls.empty());

  std::filesystem::remove(ini);
  // A missing file gives no result and makes no host call.
  EXPECT_FALSE(RereadSettings(editor, ini, inForce));
  EXPECT_TRUE(effects.calls.empty());
}

// A value that is not valid falls back as at start-up.
TEST_F(RereadSettingsTest, AnInvalidValueTakesItsFallback) {
  auto editor = Editor(HostKind::Service);
  const ShownSettings inForce =
      Started(editor, With(kDefaultFile, "ReceiverNumber=7", "ReceiverNumber=12"));
  WriteFile(ini, With(kDefaultFile, "ReceiverNumber=7", "ReceiverNumber=abc"));
  const auto reread = RereadSettings(editor, ini, inForce);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->changes, "ReceiverNumber 12 -> 7");
  EXPECT_EQ(settings.ReceiverNumber, 7);
}

}  // namespace
}  // namespace talvero
