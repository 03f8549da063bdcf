/*
 * Tests reading the settings file into a SettingsEditor. Each grid row's value is taken from the
 * file, checked, and applied to the settings and to the host's effects; an invalid or missing
 * value takes its fallback. The Service host only reads. The Desktop host saves what it shows back
 * to the file, in a fixed key order with CRLF line ends and AutoStartUp written as 0.
 * SettingsFixture provides ini, settings, effects and log, which record the values applied, the
 * calls made to the host and the operations that reported an error.
 */
#include "config/read_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/rewrite_settings_file.hpp"
#include "config/save_settings.hpp"
#include "config/setting_value.hpp"
#include "settings_fixture.hpp"

namespace talvero {
namespace {

using testing::CrLfLines;
using testing::kDefaultFile;
using testing::ReadFile;
using testing::SettingsFixture;
using testing::WriteFile;
using Calls = std::vector<std::string>;
using Values = std::array<std::string, kSettingsGridRowCount>;

// The values the grid shows for the default file, in grid row order: port, serial port, the three
// CommTrouble values, start-up delay, ping interval, EncrMarker, ReceiverNumber, LineNumber and
// EncryptionKey.
const Values kBuiltInShown{"33665", "COM1", "15", "60", "240", "7", "30", "0", "7", "7", "9873"};

class ReadSettingsTest : public SettingsFixture {};

TEST_F(ReadSettingsTest, TheServiceAppliesEverySettingInGridOrderAndNeverWrites) {
  // Keys match without regard to case (encryptionkey, COMMTROUBLE1), and the order of the lines
  // does not matter. EncryptionKey=12 is shown padded to four digits as 0012.
  const std::string file =
      "encryptionkey=12\r\nCOMMTROUBLE1=30\r\nTcpUdpSrvPort=4000\r\nSerialPort=COM2\r\n"
      "CommTrouble2=90\r\nCommTrouble3=300\r\nCommTrStartUpDelay=5\r\nPingInvToMonitSoft=45\r\n"
      "EncrMarker=1\r\nReceiverNumber=12\r\nLineNumber=3\r\nPlaySounds=1\r\n";
  WriteFile(ini, file);
  auto editor = Editor(HostKind::Service);
  const auto read = ReadSettings(editor, ini);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->shown.values,
            (Values{"4000", "COM2", "30", "90", "300", "5", "45", "1", "12", "3", "0012"}));
  EXPECT_TRUE(read->shown.playSounds);
  EXPECT_EQ(settings.TcpUdpSrvPort, 4000);
  EXPECT_EQ(settings.CommTrouble1, 30);
  EXPECT_EQ(settings.EncrMarker, 1);
  EXPECT_EQ(settings.ReceiverNumber, 12);
  EXPECT_EQ(settings.LineNumber, 3);
  EXPECT_EQ(settings.EncryptionKey, "0012");
  // During start-up the transports are left to the host.
  EXPECT_EQ(effects.calls, (Calls{"DoActivateSerialPort COM2", "ChangeCommTrDefault 1 30",
                                  "ChangeCommTrDefault 2 90", "ChangeCommTrDefault 3 300",
                                  "PingMonitSoft 45", "ApplyPingInterval 45"}));
  // The Service host leaves the file byte for byte as it was.
  EXPECT_EQ(ReadFile(ini), file);
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(ReadSettingsTest, TheFirstLineOfAKeyWinsAndAMissingKeyReadsEmpty) {
  settings.PingInvToMonitSoft = 45;
  // Each line tests one rule. The first LineNumber line wins over a later one that differs only in
  // case. Only the first = splits the line, so the serial port is CO=M1. "TcpUdpSrvPort " with a
  // space is not the key, so the port keeps 33665. A ReceiverNumber line without = is skipped, so
  // the later one gives 8 rather than the fallback 7.
  WriteFile(ini,
            "LineNumber=3\nlinenumber=4\nSerialPort=CO=M1\nTcpUdpSrvPort =4000\nReceiverNumber\n"
            "ReceiverNumber=8\n");
  auto editor = Editor(HostKind::Service);
  const auto read = ReadSettings(editor, ini);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->shown.values,
            (Values{"33665", "CO=M1", "15", "60", "240", "7", "30", "0", "8", "3", "9873"}));
  EXPECT_EQ(settings.PingInvToMonitSoft, 30);  // no line: the empty value is invalid
}

TEST_F(ReadSettingsTest, NoFileAppliesNothing) {
  settings.SerialPort = "COM9";
  auto editor = Editor(HostKind::Desktop);
  EXPECT_FALSE(ReadSettings(editor, ini));
  EXPECT_EQ(settings.SerialPort, "COM9");
  EXPECT_EQ(effects.calls, Calls{});
  EXPECT_TRUE(log.entries.empty());
  EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST_F(ReadSettingsTest,
       AMissingFileThatCannotBeCreatedLeavesTheBuiltInValuesAndTheSerialPortShut) {
  const auto nowhere = home.path() / "missing" / "Talvero.ini";
  auto editor = Editor(HostKind::Service);
  // The parent folder does not exist, so creating the default file fails and is logged under
  // RewriteSettingsFile_Old2New. The read then finds no file, and no host call is made, not even
  // one for the serial port.
  EXPECT_FALSE(RewriteSettingsFile_Old2New(nowhere, log));
  EXPECT_FALSE(ReadSettings(editor, nowhere));
  EXPECT_EQ(effects.calls, Calls{});
  EXPECT_EQ(log.ErrNames(), Calls{"RewriteSettingsFile_Old2New"});
}

TEST_F(ReadSettingsTest, ANewDefaultFileIsReadAndSavedByTheDesktopWithTheSameContent) {
  auto editor = Editor(HostKind::Desktop);
  // RewriteSettingsFile_Old2New writes kDefaultFile. The Desktop's save then writes back identical
  // bytes, because every value equals the built-in one.
  ASSERT_TRUE(RewriteSettingsFile_Old2New(ini, log));
  const auto read = ReadSettings(editor, ini);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->shown, (ShownSettings{kBuiltInShown, false, false}));
  EXPECT_FALSE(read->autoStartUp);
  EXPECT_EQ(ReadFile(ini), kDefaultFile);
  // No heartbeat from the desktop's reading.
  EXPECT_EQ(effects.calls, (Calls{"DoActivateSerialPort COM1", "ChangeCommTrDefault 1 15",
                                  "ChangeCommTrDefault 2 60", "ChangeCommTrDefault 3 240",
                                  "ApplyPingInterval 30"}));
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(ReadSettingsTest, TheDesktopSavesWhatItShowsWithAutoStartUpOff) {
  // SerialPort is the only valid, non-default engine value here. Port 65535 falls back to 33665
  // and CommTrouble1=abc to 15. EncryptionKey=7 is kept but padded to 0007. Flag keys match in any
  // case, and the spaces around 1 are trimmed. The file had autostartup=1, and read reports it as
  // on, but the saved file holds AutoStartUp=0.
  WriteFile(ini,
            "autostartup=1\nsystemtray=1\nPLAYSOUNDS= 1 \nTcpUdpSrvPort=65535\nSerialPort=COM2\n"
            "EncryptionKey=7\nCommTrouble1=abc\n");
  auto editor = Editor(HostKind::Desktop);
  const auto read = ReadSettings(editor, ini);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->autoStartUp);
  EXPECT_TRUE(read->shown.systemTray);
  EXPECT_TRUE(read->shown.playSounds);
  EXPECT_EQ(ReadFile(ini), CrLfLines({
                               "TcpUdpSrvPort=33665",
                               "SerialPort=COM2",
                               "CommTrouble1=15",
                               "CommTrouble2=60",
                               "CommTrouble3=240",
                               "CommTrStartUpDelay=7",
                               "PingInvToMonitSoft=30",
                               "EncrMarker=0",
                               "AutoStartUp=0",
                               "SystemTray=1",
                               "PlaySounds=1",
                               "ReceiverNumber=7",
                               "LineNumber=7",
                               "EncryptionKey=0007",
                           }));
}

// Surrounding whitespace is trimmed, so "\t1\r" counts. After that the value must be exactly "1":
// 01, 11, yes and the empty value all leave the flag off.
TEST_F(ReadSettingsTest, OnlyTheTextOneSwitchesAFlagOn) {
  const struct {
    std::string value;
    bool on;
  } cases[] = {{"1", true},    {"\t1\r", true}, {"0", false}, {"01", false},
               {"yes", false}, {"", false},     {"11", false}};
  auto editor = Editor(HostKind::Service);
  for (const auto& c : cases) {
    WriteFile(ini, "PlaySounds=" + c.value + "\nSystemTray=" + c.value + "\n");
    const auto read = ReadSettings(editor, ini);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->shown.playSounds, c.on) << c.value;
    EXPECT_EQ(read->shown.systemTray, c.on) << c.value;
  }
}

TEST_F(ReadSettingsTest, AFileThatCannotBeSavedIsReportedAndTheValuesStayApplied) {
  WriteFile(ini, "SerialPort=COM4\n");
  // The file is written beside the old one first; a folder in that place fails it.
  std::filesystem::path fresh = ini;
  fresh += ".tmp";
  std::filesystem::create_directory(fresh);
  auto editor = Editor(HostKind::Desktop);
  // The read still succeeds and its values stay applied. Only SaveSettings is reported, and the
  // file keeps its old content.
  EXPECT_TRUE(ReadSettings(editor, ini));
  EXPECT_EQ(settings.SerialPort, "COM4");
  EXPECT_EQ(ReadFile(ini), "SerialPort=COM4\n");
  EXPECT_EQ(log.ErrNames(), Calls{"SaveSettings"});
}

TEST_F(ReadSettingsTest, SaveSettingsNeverWritesThroughALinkPlantedBesideOrInPlaceOfTheFile) {
  const std::filesystem::path target = home.path() / "target";
  WriteFile(target, "precious");
  std::filesystem::path fresh = ini;
  fresh += ".tmp";
  WriteFile(ini, kDefaultFile);
  ShownSettings shown{kBuiltInShown};
  shown.values[1] = "COM2";
  // Beside it: the link goes as a link, and the file is written.
  std::filesystem::create_symlink(target, fresh);
  // The save changes the serial port to COM2. Finding that value in ini proves the file, not the
  // link's target, was written.
  EXPECT_TRUE(SaveSettings(ini, shown, log));
  EXPECT_NE(ReadFile(ini).find("\r\nSerialPort=COM2\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(target), "precious");
  // In its place: refused and reported under the operation's name.
  std::filesystem::remove(ini);
  std::filesystem::create_symlink(target, ini);
  // The refusal is reported under SaveSettings, with FileErrorText(ELOOP) in the error text.
  EXPECT_FALSE(SaveSettings(ini, shown, log));
  EXPECT_EQ(log.ErrNames(), Calls{"SaveSettings"});
  EXPECT_TRUE(log.Has(testing::RecordingLogger::Kind::Err, "A symbolic link stands in its place"));
  EXPECT_EQ(ReadFile(target), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(ini));
}

TEST_F(ReadSettingsTest, SaveSettingsRefusesALineBreakInsideAValue) {
  WriteFile(ini, kDefaultFile);
  ShownSettings shown{kBuiltInShown};
  // The embedded CRLF would make a line of its own, here a second EncryptionKey. The whole save is
  // refused, and the file stays as it was.
  shown.values[1] = "COM1\r\nEncryptionKey=0000";
  EXPECT_FALSE(SaveSettings(ini, shown, log));
  EXPECT_EQ(ReadFile(ini), kDefaultFile);
  EXPECT_EQ(log.ErrNames(), Calls{"SaveSettings"});

  shown.values[1] = " COM2\r\n";  // a line end at the end is trimmed away
  EXPECT_TRUE(SaveSettings(ini, shown, log));
  // The trimmed value lands on its own line, followed directly by the next key.
  EXPECT_NE(ReadFile(ini).find("\r\nSerialPort=COM2\r\nCommTrouble1="), std::string::npos);
}

// Whatever the file holds, every engine setting ends up with a value its rule accepts.
void ExpectAllValid(const std::optional<SettingsRead>& read) {
  ASSERT_TRUE(read);
  // Each grid row is looked up by its key and its shown value is checked against that setting's
  // rule.
  for (size_t r = 0; r < kSettingsGridRowCount; ++r) {
    const SettingDef& def = SettingDefOf(kSettingsGridRows[r].key);
    EXPECT_TRUE(ValidateSetting(def, read->shown.values[r]).valid)
        << def.name << "=" << read->shown.values[r];
  }
}

TEST_F(ReadSettingsTest, GarbageGivesTheFallbacks) {
  // A linear congruential generator with a fixed seed makes 64 KiB of noise that repeats on every
  // run. Each byte is the top byte of the state, because the low bits of such a generator repeat
  // quickly.
  std::string noise;
  uint32_t seed = 12345;
  for (int i = 0; i < 64 * 1024; ++i) {
    seed = seed * 1103515245 + 12345;
    noise += static_cast<char>(seed >> 24);
  }
  auto editor = Editor(HostKind::Service);
  // The inputs are the noise, 1 MiB of NUL bytes, 1 MiB of '=', and a short mix of bare line ends
  // and '='.
  for (const std::string& bytes : {noise, std::string(1 << 20, '\0'), std::string(1 << 20, '='),
                                   std::string("\r\n\r\r\n\n=\r=\n")}) {
    WriteFile(ini, bytes);
    ExpectAllValid(ReadSettings(editor, ini));
  }
  // Garbage is not logged as an error; it only gives fallbacks.
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(ReadSettingsTest, NulBytesAndHugeLinesReadLikeOtherTextAndLoneCarriageReturnsEndLines) {
  const std::string huge(4 << 20, 'x');
  // The explicit lengths, 20 and 17 bytes, keep the NUL bytes at which a plain literal would end.
  // The port value 40, NUL, 00 is not a number and falls back to 33665. The 4 MiB line of x has no
  // = and is skipped. CommTrouble1 with a 4 MiB value falls back to 15. Bare CRs end the
  // LineNumber and ReceiverNumber lines, and 3 MiB of zeros before 5 still read as 5.
  const std::string file = std::string(
                               "TcpUdpSrvPort=40\0"
                               "00\r",
                               20) +
                           huge + "\r" + std::string("SerialPort=\0COM2\r", 17) +
                           "CommTrouble1=" + huge +
                           "\rLineNumber=3\rReceiverNumber=" + std::string(3 << 20, '0') + "5\r";
  WriteFile(ini, file);
  auto editor = Editor(HostKind::Service);
  const auto read = ReadSettings(editor, ini);
  ExpectAllValid(read);
  EXPECT_EQ(settings.TcpUdpSrvPort, 33665);
  EXPECT_EQ(settings.SerialPort, "COM2");  // the NUL in front is trimmed
  EXPECT_EQ(settings.CommTrouble1, 15);
  EXPECT_EQ(settings.LineNumber, 3);
  EXPECT_EQ(settings.ReceiverNumber, 5);
}

TEST_F(ReadSettingsTest, AFileThatCannotBeReadIsReported) {
  // A folder in the file's place makes the read fail, and ReadSettings reports it. A missing file,
  // by contrast, is not logged.
  std::filesystem::create_directory(ini);
  auto editor = Editor(HostKind::Desktop);
  EXPECT_FALSE(ReadSettings(editor, ini));
  EXPECT_EQ(effects.calls, Calls{});
  EXPECT_EQ(log.ErrNames(), Calls{"ReadSettings"});
}

}  // namespace
}  // namespace talvero
