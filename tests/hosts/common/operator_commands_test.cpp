/*
 * Tests OperatorCommands, which turns a grid menu action for a unit into a CommandStep: sent,
 * queued, an admin password prompt, a confirmation, refused, failed or nothing. A step that waits
 * for the operator carries a pending value. It goes back through AnswerPassword, AnswerConfirm or
 * AnswerUnitNr, and an answer meant for a different dialog does nothing. The fixture makes unit 3
 * known by processing a ping over a fake TCP route, then clears the sent frames and the log, so
 * each test sees only its own output. GridMenu's layout and the help chooser are tested here too.
 */
#include "hosts/common/operator_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/command_desk.hpp"
#include "engine/unit_frames.hpp"
#include "hosts/common/grid_menu.hpp"
#include "hosts/common/help_files.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace talvero {
namespace {

using testing::Bytes;
using testing::MakeTcpRoute;
using testing::Ping;
using Step = CommandStep::Kind;
using Lines = std::vector<std::string>;

// The exact frame Reset Device must send to unit 3: fixed bytes with AddCrc8 applied.
const std::string kResetDevice3 = AddCrc8(Bytes({0x29, 0, 0, 0, 3, 0, 0, 0}));

class OperatorCommandsTest : public ::testing::Test {
 protected:
  OperatorCommandsTest() {
    // The body runs after every member is built, so tcp already exists when the ping registers
    // unit 3 on that route.
    std::filesystem::create_directory(resources.path() / "Resources");
    d.e.processor.ProcessRecMsg(tcp, Ping(3));
    tcp->sent.clear();
    d.e.log.Clear();
  }

  testing::CommandDesk d;
  testing::TempDir resources;
  // Declared after resources and before op, because members are built in declaration order and
  // each uses the one before it.
  AdminPasswordFile password{resources.path() / "Resources" / "bin.ini"};
  OperatorCommands op{d.commands, d.e.database, d.e.tables, d.e.settings, password, d.e.observer};
  std::shared_ptr<testing::FakeTransport> tcp = MakeTcpRoute("10.0.0.5", 4001);
};

TEST_F(OperatorCommandsTest, ExactlyTheProtectedItemsAskForTheAdminPassword) {
  for (const std::string name : {"Reset Device", "Do Open1", "Do Open2", "Do Open3", "Do Open4",
                                 "Do Close1", "Do Close2", "Do Close3", "Do Close4"}) {
    // All nine protected commands only prompt; none of them sends a frame yet.
    EXPECT_EQ(op.Start(NamedCommand{name}, 3, false).kind, Step::AskPassword) << name;
  }
  for (const std::string name :
       {"Get Ping", "Get Automatic Test", "Get GSM Level", "Set Time", "Clear Storage"}) {
    EXPECT_EQ(op.Start(NamedCommand{name}, 3, false).kind, Step::Sent) << name;
  }
  // Change UnitID is refused because unit 3 has no IMEI set here.
  EXPECT_EQ(op.Start(NamedCommand{"Change UnitID"}, 3, false).kind, Step::Refused);  // no IMEI
  // Five frames, one per unprotected command; prompts and the refusal add none.
  EXPECT_EQ(tcp->sent.size(), 5u);
}

TEST_F(OperatorCommandsTest, TheRightPasswordSendsAWrongOneAsksAgainAndCancelSendsNothing) {
  const CommandStep prompt = op.Start(NamedCommand{"Reset Device"}, 3, false);
  ASSERT_EQ(prompt.kind, Step::AskPassword);
  // The first prompt has no text; "Incorrect password." appears only after a wrong answer.
  EXPECT_EQ(prompt.boxText, "");
  ASSERT_TRUE(prompt.pending);
  EXPECT_TRUE(tcp->sent.empty());

  CommandStep again = op.AnswerPassword(*prompt.pending, "9872", false);
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_EQ(again.kind, Step::AskPassword);
    EXPECT_EQ(again.boxText, "Incorrect password.");
    // The leading space makes the answer wrong: the password is not trimmed. Four wrong answers in
    // a row still only ask again.
    again = op.AnswerPassword(*again.pending, " 9873", false);
  }
  // A cancelled prompt sends nothing and writes nothing to the log.
  EXPECT_EQ(op.AnswerPassword(*again.pending, std::nullopt, false).kind, Step::Nothing);
  EXPECT_TRUE(tcp->sent.empty());
  EXPECT_TRUE(d.e.log.entries.empty());

  // The pending value from the cancelled prompt is still accepted with the right password.
  const CommandStep sent = op.AnswerPassword(*again.pending, "9873", false);
  EXPECT_EQ(sent.kind, Step::Sent);
  EXPECT_EQ(tcp->sent, Lines{kResetDevice3});
}

TEST_F(OperatorCommandsTest, CtrlIsReadWhenThePasswordIsGiven) {
  const CommandStep prompt = op.Start(NamedCommand{"Do Close3"}, 3, false);
  // The ctrl flag given with the answer decides the outcome: true queues the command.
  EXPECT_EQ(op.AnswerPassword(*prompt.pending, "9873", true).kind, Step::Queued);
  const CommandStep held = op.Start(NamedCommand{"Do Close3"}, 3, true);
  // True at Start but false at the answer sends at once, so the flag given at Start is not what
  // decides.
  EXPECT_EQ(op.AnswerPassword(*held.pending, "9873", false).kind, Step::Sent);
}

TEST_F(OperatorCommandsTest, APasswordChangedMeanwhileCountsFromTheNextCommand) {
  const CommandStep prompt = op.Start(NamedCommand{"Reset Device"}, 3, false);
  // The password changes while the prompt is open; that prompt still takes the old one.
  ASSERT_EQ(password.Change("9873", "other").close, true);
  EXPECT_EQ(op.AnswerPassword(*prompt.pending, "9873", false).kind, Step::Sent);

  const CommandStep next = op.Start(NamedCommand{"Reset Device"}, 3, false);
  // A command started after the change needs the new password.
  EXPECT_EQ(op.AnswerPassword(*next.pending, "9873", false).kind, Step::AskPassword);
  EXPECT_EQ(op.AnswerPassword(*next.pending, "other", false).kind, Step::Sent);
}

TEST_F(OperatorCommandsTest, APasswordFileThatCannotBeReadStopsTheCommand) {
  // Removing Resources makes the password file unreadable, so protected commands fail instead of
  // prompting.
  std::filesystem::remove_all(resources.path() / "Resources");
  const CommandStep step = op.Start(NamedCommand{"Reset Device"}, 3, false);
  EXPECT_EQ(step.kind, Step::Failed);
  EXPECT_NE(step.boxText.find("bin.ini"), std::string::npos) << step.boxText;
  EXPECT_FALSE(step.pending);
  EXPECT_TRUE(tcp->sent.empty());
}

TEST_F(OperatorCommandsTest, DeleteAsksAndEmptiesTheUnitsSlotOnYes) {
  d.e.Unit(3).CmdBuffer = {"Get Ping=x"};
  const CommandStep question = op.Start(DeleteCommand{}, 3, false);
  ASSERT_EQ(question.kind, Step::Confirm);
  // The question shows the unit number as four digits.
  EXPECT_EQ(question.boxText, "Unit [0003] - Really Delete?");
  EXPECT_EQ(op.AnswerConfirm(*question.pending, false).kind, Step::Nothing);
  EXPECT_EQ(d.e.Unit(3).Active, 1);

  d.e.observer.changedUnits.clear();
  EXPECT_EQ(op.AnswerConfirm(*question.pending, true).kind, Step::Deleted);
  EXPECT_EQ(d.e.Unit(3).Active, 0);
  EXPECT_TRUE(d.e.Unit(3).CmdBuffer.empty());
  // Deleting clears the unit's 40-byte database record to zeros and tells the observer which unit
  // changed.
  EXPECT_EQ(d.e.DbRecord(3), std::vector<uint8_t>(40, 0));
  EXPECT_EQ(d.e.observer.changedUnits, std::vector<uint16_t>{3});
  // The row has gone: a second answer, or a command for it, does nothing.
  EXPECT_EQ(op.AnswerConfirm(*question.pending, true).kind, Step::Nothing);
  EXPECT_EQ(op.Start(NamedCommand{"Reset Device"}, 3, false).kind, Step::Nothing);
  // 70000 does not fit a uint16_t unit number, as in changedUnits, and the command does nothing.
  EXPECT_EQ(op.Start(DeleteCommand{}, 70000, false).kind, Step::Nothing);
}

TEST_F(OperatorCommandsTest, AnswersToTheWrongDialogDoNothing) {
  d.e.Unit(3).Imei = testing::kImei;
  // Three dialogs are open for one unit at once; each is answered with the wrong kind of answer.
  const CommandStep box = op.Start(NamedCommand{"Change UnitID"}, 3, false);
  const CommandStep prompt = op.Start(NamedCommand{"Reset Device"}, 3, false);
  const CommandStep question = op.Start(DeleteCommand{}, 3, false);
  EXPECT_EQ(op.AnswerPassword(*box.pending, "9873", false).kind, Step::Nothing);
  EXPECT_EQ(op.AnswerConfirm(*prompt.pending, true).kind, Step::Nothing);
  EXPECT_EQ(op.AnswerUnitNr(*question.pending, "0010", false).kind, Step::Nothing);
  // The unit-number answer to the Change UnitID box sends, and the unit stays active.
  EXPECT_EQ(op.AnswerUnitNr(*box.pending, "0010", false).kind, Step::Sent);
  EXPECT_EQ(d.e.Unit(3).Active, 1);
}

// Captions of a menu level; submenus as "caption>" followed by their entries.
Lines Captions(const std::vector<MenuEntry>& entries) {
  Lines captions;
  for (const MenuEntry& entry : entries) {
    // Marks submenus with ">" and indents their entries, so one flat list compares the whole menu
    // tree.
    captions.push_back(entry.submenu.empty() ? entry.caption : entry.caption + ">");
    for (const MenuEntry& child : entry.submenu) {
      captions.push_back("  " + child.caption);
    }
  }
  return captions;
}

TEST(GridMenu, ListsTheCommandsInTheirOrderWithCustomCommandsOnlyWhenThereAreLines) {
  const Lines fixed = {"Get Ping",          "Get Automatic Test", "Get GSM Level",
                       "Set Date/Time",     "Reset Device",       "",
                       "Disarm/Arm>",       "  Disarm [Part 1]",  "  Disarm [Part 2]",
                       "  Disarm [Part 3]", "  Disarm [Part 4]",  "  Arm [Part 1]",
                       "  Arm [Part 2]",    "  Arm [Part 3]",     "  Arm [Part 4]",
                       "Important cmd>",    "  Change Unit ID",   "  Clear Storage"};
  CustomCommands none;
  Lines expected = fixed;
  // Without custom commands the menu ends with a separator and Delete, and has no Custom Cmd
  // entry.
  expected.insert(expected.end(), {"", "Delete"});
  EXPECT_EQ(Captions(GridMenu(none)), expected);

  testing::TempDir home;
  testing::RecordingLogger log;
  // The line without "=" is skipped; "Relay on = 0x0101" gives the caption "Relay on".
  testing::WriteFile(home.path() / "Talvero_cc.ini", "bad\nRelay on = 0x0101\n");
  CustomCommands custom;
  custom.AppendCustomCmdToPopupMenu(home.path() / "Talvero_cc.ini", log);
  const std::vector<MenuEntry> menu = GridMenu(custom);
  expected = fixed;
  expected.insert(expected.end(), {"Custom Cmd>", "  Relay on", "", "Delete"});
  EXPECT_EQ(Captions(menu), expected);
  // Index 8 is Custom Cmd after the eight fixed top-level entries; its first entry is custom
  // command 1.
  EXPECT_EQ(menu[8].submenu[0].action, MenuAction(CustomCommand{1}));
  EXPECT_EQ(menu[4].action, MenuAction(NamedCommand{"Reset Device"}));
  EXPECT_TRUE(menu[4].needsAdminPassword);
  EXPECT_TRUE(menu[6].submenu[6].needsAdminPassword);
  // Submenu entry 6 is "Arm [Part 3]", which runs Do Close3 and needs the password.
  EXPECT_EQ(menu[6].submenu[6].action, MenuAction(NamedCommand{"Do Close3"}));
  // The caption "Set Date/Time" runs the command named "Set Time".
  EXPECT_EQ(menu[3].action, MenuAction(NamedCommand{"Set Time"}));
  EXPECT_FALSE(menu[3].needsAdminPassword);
  EXPECT_EQ(menu.back().action, MenuAction(DeleteCommand{}));

  // A file of invalid lines still gives the submenu, empty.
  testing::WriteFile(home.path() / "Talvero_cc.ini", "bad\n");
  custom.AppendCustomCmdToPopupMenu(home.path() / "Talvero_cc.ini", log);
  // The 18 fixed captions take indices 0 to 17, so index 18 is Custom Cmd; no ">" means its
  // submenu is empty.
  EXPECT_EQ(Captions(GridMenu(custom))[18], "Custom Cmd");
}

TEST(HelpChooser, HandsOverThePresentFileOrSaysItIsMissing) {
  testing::TempDir work;
  EXPECT_EQ(HelpLanguageOfCaption("EN"), HelpLanguage::English);
  EXPECT_EQ(HelpLanguageOfCaption("RU"), HelpLanguage::Russian);
  // Captions are matched case-sensitively, so "en" gives no language.
  EXPECT_EQ(HelpLanguageOfCaption("en"), std::nullopt);

  for (const HelpLanguage language : {HelpLanguage::English, HelpLanguage::Russian}) {
    const HelpChoice missing = ChooseHelp(language, work.path());
    EXPECT_FALSE(missing.file);
    EXPECT_EQ(missing.message, "Help file is missing.");
  }
  std::filesystem::create_directory(work.path() / "Resources");
  testing::WriteFile(work.path() / "Resources" / "corvane.chm", "ITSF");
  const HelpChoice english = ChooseHelp(HelpLanguage::English, work.path());
  ASSERT_TRUE(english.file);
  EXPECT_EQ(*english.file, work.path() / "Resources" / "corvane.chm");
  // Each language has its own file, so the English file alone leaves Russian unchosen.
  EXPECT_FALSE(ChooseHelp(HelpLanguage::Russian, work.path()).file);
  EXPECT_EQ(HelpFilePath(HelpLanguage::Russian), "Resources/corvane_ru.chm");
}

}  // namespace
}  // namespace talvero
