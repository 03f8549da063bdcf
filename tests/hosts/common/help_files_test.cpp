/*
 * Tests ChooseHelp and ReadHelpFile, which serve a help file only when it is a regular file. The
 * first test puts a regular file, a symbolic link, a folder and a FIFO in the candidate's place
 * and checks both the choice and the read. The second changes the working directory so the
 * relative path from HelpFilePath resolves through a linked Resources folder, and checks that
 * nothing is read.
 */
#include "hosts/common/help_files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace talvero {
namespace {

namespace fs = std::filesystem;

TEST(HelpFiles, OnlyARegularFileIsChosenAndServed) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "home";
  fs::create_directories(folder / "Resources");
  const fs::path secret = dir.path() / "secret";
  testing::WriteFile(secret, "not for the page");

  // Before any file exists, the choice carries only the message.
  EXPECT_EQ(ChooseHelp(HelpLanguage::English, folder).message, "Help file is missing.");
  testing::WriteFile(folder / "Resources/corvane.chm", "help");
  const HelpChoice english = ChooseHelp(HelpLanguage::English, folder);
  ASSERT_TRUE(english.file);
  EXPECT_EQ(ReadHelpFile(*english.file), "help");

  // A link in the file's place names any file: no help file.
  fs::create_symlink(secret, folder / "Resources/corvane_ru.chm");
  // A symbolic link is refused even though its target is a readable regular file.
  const HelpChoice russian = ChooseHelp(HelpLanguage::Russian, folder);
  EXPECT_FALSE(russian.file);
  EXPECT_EQ(russian.message, "Help file is missing.");
  EXPECT_EQ(ReadHelpFile(folder / "Resources/corvane_ru.chm"), std::nullopt);

  // Put in its place after the choice: not served either.
  fs::remove(folder / "Resources/corvane.chm");
  fs::create_symlink(secret, folder / "Resources/corvane.chm");
  // The read checks the file again, so a path chosen earlier is not served once a link has taken
  // its place.
  EXPECT_EQ(ReadHelpFile(*english.file), std::nullopt);

  // A folder or a FIFO is no help file.
  fs::remove(folder / "Resources/corvane.chm");
  fs::create_directory(folder / "Resources/corvane.chm");
  EXPECT_FALSE(ChooseHelp(HelpLanguage::English, folder).file);
  EXPECT_EQ(ReadHelpFile(folder / "Resources/corvane.chm"), std::nullopt);
  ASSERT_EQ(::mkfifo((folder / "Resources/fifo.chm").c_str(), 0644), 0);
  // Reading a FIFO returns nothing; the test can only finish if the read does not block on it.
  EXPECT_EQ(ReadHelpFile(folder / "Resources/fifo.chm"), std::nullopt);
}

TEST(HelpFiles, ARelativeHelpPathIsNotServedThroughALinkedFolder) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "elsewhere");
  testing::WriteFile(dir.path() / "elsewhere/corvane.chm", "someone else's");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "Resources");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const std::optional<std::string> served = ReadHelpFile(HelpFilePath(HelpLanguage::English));
  // The old working directory is restored before the expectation, so later tests run where they
  // started.
  fs::current_path(before);
  EXPECT_EQ(served, std::nullopt);
}

}  // namespace
}  // namespace talvero
