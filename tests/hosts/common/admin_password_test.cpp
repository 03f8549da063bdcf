/*
 * Exercises the admin password file: ScramblePassword's repeating-key XOR, and an
 * AdminPasswordFile that writes the default password on a first read, checks the current password
 * before storing a new one, and answers each Change with a box kind, a text and a close flag. Each
 * fixture test gets a fresh temporary home whose Resources folder holds bin.ini, so no state
 * carries from one test to the next. The stored bytes are checked directly through the support
 * helpers. The tests cover line endings, a '~' form for passwords that one line cannot hold, file
 * modes, FIFOs, missing folders and symbolic links. ReadStored and OpenChangeWindow throw on an
 * unusable file, while Change reports the same failures as an Error answer.
 */
#include "hosts/common/admin_password.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace talvero {
namespace {

using namespace std::string_literals;
using Box = PasswordChangeAnswer::Box;

TEST(ScramblePassword, XorsWithTheRepeatedKeyAndUndoesItself) {
  // These are the stored bytes of the default password, so a change to PasswordKey must also
  // change the matching expectation in the missing-file test.
  EXPECT_EQ(ScramblePassword("9873", PasswordKey), "\x0F\x08\x03\x01");
  const std::string ten = "abcdefghij";
  // Ten characters run past the key, so the last one shows the key starting over.
  const std::string scrambled = ScramblePassword(ten, PasswordKey);
  ASSERT_EQ(scrambled.size(), 10u);
  EXPECT_EQ(scrambled[8], static_cast<char>('i' ^ '5'));
  EXPECT_EQ(scrambled[9], static_cast<char>('j' ^ '6'));  // the key's first character again
  // XOR is its own inverse, so a second pass with the same key gives back the input.
  EXPECT_EQ(ScramblePassword(scrambled, PasswordKey), ten);
  // Empty input uses no key character and gives empty output.
  EXPECT_EQ(ScramblePassword("", PasswordKey), "");
}

class AdminPasswordTest : public ::testing::Test {
 protected:
  // The constructor body runs after both members exist, so Resources is made after the
  // AdminPasswordFile is built; building one does not need its folder, as the missing-folder test
  // also shows.
  AdminPasswordTest() { std::filesystem::create_directory(home.path() / "Resources"); }
  std::filesystem::path path() const { return home.path() / "Resources" / "bin.ini"; }

  testing::TempDir home;
  // Declared after home so that home is constructed first; swapping the two members would call
  // path() on a TempDir not yet built.
  AdminPasswordFile file{home.path() / "Resources" / "bin.ini"};
};

TEST_F(AdminPasswordTest, AMissingFileIsCreatedHoldingTheDefault) {
  // No file exists yet, so this read writes the default and returns it.
  EXPECT_EQ(file.ReadStored(), "9873");
  // The default is written without the CR LF that Change appends to a stored line.
  EXPECT_EQ(testing::ReadFile(path()), "\x0F\x08\x03\x01");  // no line break
  // The second read takes the password back from the file the first call made.
  EXPECT_EQ(file.ReadStored(), "9873");
}

TEST_F(AdminPasswordTest, ThePasswordFileIsTheOwnersOrInASharedFolderItsGroupsAlone) {
  // Fixes the umask so the expected modes do not depend on the runner's; a umask of 077, for
  // instance, would clear the group bits that the shared case expects.
  const mode_t umaskBefore = ::umask(022);
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "plain");
    // Each pass removes the file so ReadStored creates it afresh under the folder's new mode.
    std::filesystem::remove(path());
    // 02770 sets the set-group-ID bit with group access, which marks a shared folder; 0755 is a
    // plain one.
    std::filesystem::permissions(home.path() / "Resources",
                                 std::filesystem::perms(shared ? 02770 : 0755));
    // In a shared folder the group also reads and writes; in either case others get no bits.
    const auto expected = std::filesystem::perms(shared ? 0660 : 0600);
    EXPECT_EQ(file.ReadStored(), "9873");
    EXPECT_EQ(std::filesystem::status(path()).permissions(), expected);
    // A file an older version left readable to all is replaced by a private one.
    std::filesystem::permissions(path(), std::filesystem::perms(0644));
    // The next expectation holds only if Change resets the mode of the 0644 file it replaces.
    EXPECT_EQ(file.Change("9873", "s3cret!").box, Box::Information);
    EXPECT_EQ(std::filesystem::status(path()).permissions(), expected);
  }
  ::umask(umaskBefore);
}

TEST_F(AdminPasswordTest, AFifoInThePlaceOfTheFileIsAFailureAtOnce) {
  // Opening a FIFO for reading blocks until a writer appears, so the file must be refused by its
  // type before any read.
  ASSERT_EQ(::mkfifo(path().c_str(), 0644), 0);
  try {
    file.ReadStored();
    // Reached only if ReadStored returns normally.
    ADD_FAILURE() << "a FIFO was read";
  } catch (const std::system_error& e) {
    // The message carries the file name, followed by the reason.
    EXPECT_NE(std::string(e.what()).find("bin.ini: Not a regular file"), std::string::npos)
        << e.what();
  }
  // Change turns the same failure into an Error answer instead of throwing.
  EXPECT_EQ(file.Change("9873", "new").box, Box::Error);
}

TEST_F(AdminPasswordTest, APasswordChangeCountsUntilTheFileIsDeleted) {
  // While the file still holds the default, the window presets it as the current password and
  // focuses the new-password field.
  const AdminPasswordFile::ChangeWindow first = file.OpenChangeWindow();
  EXPECT_EQ(first.currentPreset, "9873");
  EXPECT_TRUE(first.focusNewPassword);

  const PasswordChangeAnswer changed = file.Change("9873", "s3cret!");
  EXPECT_EQ(changed.box, Box::Information);
  EXPECT_EQ(changed.text, "Password is changed successfully.");
  // close is true only on success, so the window shuts.
  EXPECT_TRUE(changed.close);
  // A password that fits on one line is stored scrambled and ends with CR LF.
  EXPECT_EQ(testing::ReadFile(path()), ScramblePassword("s3cret!", PasswordKey) + "\r\n");
  EXPECT_EQ(file.ReadStored(), "s3cret!");

  const AdminPasswordFile::ChangeWindow again = file.OpenChangeWindow();
  // Once the default is gone, nothing is preset and focus is not moved to the new-password field.
  EXPECT_EQ(again.currentPreset, "");
  EXPECT_FALSE(again.focusNewPassword);

  // Deleting the file brings the default back on the next read.
  std::filesystem::remove(path());
  EXPECT_EQ(file.ReadStored(), "9873");
}

TEST_F(AdminPasswordTest, TheChangeWindowRefusesAWrongCurrentAndAnEmptyOrUnchangedNewPassword) {
  // The current password must match exactly, with no trimming of spaces; an empty or unchanged new
  // password gives a Warning rather than an Error.
  const struct {
    std::string current;
    std::string next;
    Box box;
    std::string text;
  } cases[] = {
      {"9872", "new", Box::Error, "Failed: Provided current password is incorrect."},
      {"9873 ", "new", Box::Error, "Failed: Provided current password is incorrect."},
      {"", "new", Box::Error, "Failed: Provided current password is incorrect."},
      {"9873", "", Box::Warning, "Please provide new Admin password."},
      {"9873", "9873", Box::Warning, "Please provide new Admin password."},
  };
  // No case succeeds, so each one starts from the stored default, and every refusal leaves close
  // false.
  for (const auto& c : cases) {
    const PasswordChangeAnswer answer = file.Change(c.current, c.next);
    EXPECT_EQ(answer.box, c.box) << c.current << "/" << c.next;
    EXPECT_EQ(answer.text, c.text);
    EXPECT_FALSE(answer.close);
    EXPECT_EQ(file.ReadStored(), "9873");
  }
}

TEST_F(AdminPasswordTest, EveryAcceptedPasswordReadsBackAsWritten) {
  // The first six scramble to LF, CR or byte 26 somewhere, which one line
  // cannot hold.
  const std::string passwords[] = {"0008", "2468",
                                   "<",    ";",
                                   "<\r<", std::string(40, '?'),
                                   "ab<:", "\xD0\x9F\xD0\xB0\xD1\x80",
                                   "a\nb", "12345678;"};
  // Each Change needs the previous password as the current one, so the loop carries it forward;
  // ASSERT stops the chain at the first failure.
  std::string current = "9873";
  for (size_t i = 0; i < std::size(passwords); ++i) {
    const std::string& next = passwords[i];
    ASSERT_EQ(file.Change(current, next).box, Box::Information) << next;
    EXPECT_EQ(file.ReadStored(), next);
    // Only the first six are expected in the '~' form. What counts is the scrambled bytes, so even
    // "a\nb", with an LF of its own, is stored as an ordinary line.
    EXPECT_EQ(testing::ReadFile(path()).starts_with('~'), i < 6) << next;
    current = next;
  }
}

TEST_F(AdminPasswordTest, FilesOfEveryOtherWriterReadTheirFirstLine) {
  const auto stored = [](std::string_view password) {
    return ScramblePassword(password, PasswordKey);
  };
  // Raw bytes are written as another writer might leave them, and only the first line is read. A
  // line ends at LF, CR LF or byte 26, an empty file reads as an empty password, and a leading '~'
  // with an odd digit count or non-hex digits is an ordinary line too.
  const struct {
    std::string bytes;
    std::string password;
  } cases[] = {
      {stored("abc") + "\r\n", "abc"},
      {stored("abc") + "\r\nsecond line\r\n", "abc"},
      {stored("abc"), "abc"},
      {stored("ab") + "\n" + stored("cd"), "ab"},
      {stored("ab") + "\x1A" + "rest", "ab"},
      {"\x51\r\x52\r\n", ScramblePassword("\x51\x52", PasswordKey)},  // a lone CR is dropped
      {"", ""},
      {"\r\n", ""},
      {std::string(100000, 'A'), ScramblePassword(std::string(100000, 'A'), PasswordKey)},
      // Looks like the stored hexadecimal form but ends in CR LF: one line as it stands.
      {"~0102\r\n", ScramblePassword("~0102", PasswordKey)},
      {"~012\n", ScramblePassword("~012", PasswordKey)},
      {"~01zz\n", ScramblePassword("~01zz", PasswordKey)},
  };
  // WriteFile replaces the whole file on each pass, so no bytes from the previous case remain.
  for (const auto& c : cases) {
    testing::WriteFile(path(), c.bytes);
    EXPECT_EQ(file.ReadStored(), c.password) << c.bytes;
  }
  // All 256 byte values in order: byte 10 is LF and comes before CR (13) and byte 26, so only
  // bytes 0 to 9 form the first line.
  std::string binary;
  for (int i = 0; i < 256; ++i) {
    binary.push_back(static_cast<char>(i));
  }
  testing::WriteFile(path(), binary);
  EXPECT_EQ(file.ReadStored(), ScramblePassword(binary.substr(0, 10), PasswordKey));
}

TEST_F(AdminPasswordTest, AFileOrFolderThatCannotBeUsedIsAFailureWithItsText) {
  // The Missing folder is never made, so every call on this path has to fail.
  const AdminPasswordFile noFolder(home.path() / "Missing" / "bin.ini");
  // Both reading calls throw, because neither can create the file without its folder.
  EXPECT_THROW(noFolder.ReadStored(), std::runtime_error);
  EXPECT_THROW(noFolder.OpenChangeWindow(), std::runtime_error);
  const PasswordChangeAnswer answer = noFolder.Change("9873", "new");
  EXPECT_EQ(answer.box, Box::Error);
  // The error text names the file that could not be used.
  EXPECT_NE(answer.text.find("bin.ini"), std::string::npos) << answer.text;
  EXPECT_FALSE(answer.close);
  // Only the file itself is made on demand; no call creates a missing folder.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Missing"));

  // A directory at the file's path is not a regular file, so it fails like the FIFO.
  std::filesystem::create_directory(path());  // a folder where the file should be
  EXPECT_THROW(file.ReadStored(), std::runtime_error);
  EXPECT_EQ(file.Change("9873", "new").box, Box::Error);
}

TEST_F(AdminPasswordTest, APlantedLinkIsNeverWrittenThrough) {
  const std::filesystem::path target = home.path() / "target";
  testing::WriteFile(target, "precious");
  // In place of the temporary file: removed as a link, and the password is written.
  std::filesystem::create_symlink(target, home.path() / "Resources" / "bin.ini.tmp");
  EXPECT_EQ(file.ReadStored(), "9873");
  EXPECT_EQ(file.Change("9873", "s3cret!").box, Box::Information);
  EXPECT_EQ(file.ReadStored(), "s3cret!");
  // The link's target keeps its bytes, so the new password went to a fresh file and not through
  // the link.
  EXPECT_EQ(testing::ReadFile(target), "precious");

  // In place of the file, pointing at a file to be made: refused by name.
  std::filesystem::remove(path());
  const std::filesystem::path made = home.path() / "made";
  // The link dangles, so opening it to create a file would make a file at made.
  std::filesystem::create_symlink(made, path());
  try {
    // ReadStored would normally create the missing file; here it must throw instead.
    file.ReadStored();
    ADD_FAILURE() << "written through a link";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("bin.ini: A symbolic link stands in its place"),
              std::string::npos)
        << e.what();
  }
  // Shows that no file was created at the link's target.
  EXPECT_FALSE(std::filesystem::exists(made));

  // In place of the folder Resources, below the working folder.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(home.path());
  std::filesystem::create_directory(home.path() / "elsewhere");
  std::filesystem::create_directory_symlink(home.path() / "elsewhere", home.path() / "Linked");
  // Only the folder part of this path is a link; bin.ini does not exist there yet.
  const AdminPasswordFile relative("Linked/bin.ini");
  // Change refuses even a first write when a link stands in the path.
  EXPECT_EQ(relative.Change("9873", "new").box, Box::Error);
  std::filesystem::current_path(before);
  // Nothing was written into the folder the link points to.
  EXPECT_TRUE(std::filesystem::is_empty(home.path() / "elsewhere"));
}

}  // namespace
}  // namespace talvero
