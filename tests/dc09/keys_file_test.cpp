/*
 * Tests the account keys file. Each line is a comment or blank, a port-key or unknown-accounts
 * setting, or an account entry. An entry has the account, a key or '-', a supervision time, and an
 * optional receiver/line. ReadKeysText parses text into Keys, a list of problems, and a policy for
 * accounts that are not listed. ReadKeysFile adds checks of the file itself before it parses.
 */
#include "dc09/keys_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace talvero::dc09 {
namespace {

using talvero::testing::TempDir;

TEST(Dc09Keys, ReadsAccountsPortKeyAndTheUnknownAccountsSetting) {
  // CRLF and LF endings are both accepted, and lines starting with '#' or ';' are comments.
  // Supervision may be 0 or a number with h, m or s. Keys follow KeyOfText, so a quoted key is
  // taken as text.
  const Keys keys = ReadKeysText(
      "# account  key  supervision  receiver/line\r\n"
      "\n"
      "; another comment\n"
      "port-key 00112233445566778899aabbccddeeff\n"
      "unknown-accounts any\n"
      "1234   -                    0\n"
      "aaab   \"AAAAAAAAAAAAAAAA\"   25h   12/3\n"
      "12345  0123456789ABCDEF     90s\n"
      "ABCDEF0123 " +
      std::string(64, 'F') + " 15m 99/9\n");
  EXPECT_TRUE(keys.problems.empty()) << keys.problems.front();
  EXPECT_EQ(keys.unknown, UnknownAccounts::Any);
  ASSERT_TRUE(keys.portKey);
  EXPECT_EQ(keys.portKey->bytes.size(), 16u);

  const AccountEntry* plain = keys.Find("1234");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->key);
  EXPECT_EQ(plain->supervision.count(), 0);
  EXPECT_FALSE(plain->receiver);

  const AccountEntry* sealed = keys.Find("AAAB");
  ASSERT_TRUE(sealed);
  // Accounts are looked up without regard to case. Here "aaab" finds the entry stored as AAAB.
  EXPECT_EQ(keys.Find("aaab"), sealed);
  ASSERT_TRUE(sealed->key);
  EXPECT_EQ(sealed->key->bytes, "AAAAAAAAAAAAAAAA");
  // 25h is 25*3600 = 90000 seconds. The limit is one week, so 169h is refused below.
  EXPECT_EQ(sealed->supervision.count(), 25 * 3600);
  EXPECT_EQ(sealed->receiver, 12);
  EXPECT_EQ(sealed->line, 3);

  EXPECT_EQ(keys.Find("12345")->supervision.count(), 90);
  EXPECT_EQ(keys.Find("12345")->key->bytes, "0123456789ABCDEF");
  EXPECT_EQ(keys.Find("ABCDEF0123")->key->bytes, std::string(32, '\xff'));
  EXPECT_EQ(keys.Find("ABCDEF0123")->supervision.count(), 15 * 60);
  EXPECT_FALSE(keys.Find("4321"));
}

TEST(Dc09Keys, DefaultsTakePlainMessagesOfUnknownAccounts) {
  // An empty text gives the defaults: no accounts, no port key, and plain messages taken from
  // unknown accounts.
  const Keys keys = ReadKeysText("");
  EXPECT_EQ(keys.unknown, UnknownAccounts::Plain);
  EXPECT_FALSE(keys.portKey);
  EXPECT_TRUE(keys.accounts.empty());
}

// A line that cannot be read never lets its account through as an unknown
// one (which would take its plain messages): the account is refused.
TEST(Dc09Keys, AnAccountWhoseLineCannotBeReadIsRefused) {
  // Each line has exactly one error. The account is still entered, marked broken, so its messages
  // are refused instead of being treated as from an unknown account.
  const std::string_view lines[] = {
      "1234 0123456789ABCDE 0",     // key of 15
      "1234 - 0 100/1",             // receiver 100
      "1234 - 0 1/10",              // line 10
      "1234 - 0 12",                // no line
      "1234 - 8d",                  // no such unit
      "1234 - 169h",                // more than a week
      "1234 -",                     // no supervision
      "1234 - 0 1/1 more",          // a word too many
      "1234 \"0123456789ABCDEF 0",  // an open quote
  };
  for (const std::string_view line : lines) {
    const Keys keys = ReadKeysText(line);
    ASSERT_EQ(keys.problems.size(), 1u) << line;
    // A problem names the line it came from, counting from 1.
    EXPECT_NE(keys.problems[0].find("line 1"), std::string::npos) << keys.problems[0];
    const AccountEntry* entry = keys.Find("1234");
    ASSERT_TRUE(entry) << line;
    EXPECT_TRUE(entry->broken) << line;
  }
  // An account listed twice is kept, but marked broken.
  const Keys twice = ReadKeysText("1234 - 0\n1234 - 0\n");
  ASSERT_TRUE(twice.Find("1234"));
  EXPECT_TRUE(twice.Find("1234")->broken);

  // An unknown unknown-accounts value falls back to refusing unknown accounts. It also counts as
  // one of the three problems, with the 2-character account and the short port key.
  const Keys strict = ReadKeysText("unknown-accounts maybe\n12 - 0\nport-key short\n");
  EXPECT_EQ(strict.unknown, UnknownAccounts::Refuse);
  EXPECT_EQ(strict.problems.size(), 3u);
}

TEST(Dc09Keys, FileIsReadSafely) {
  TempDir dir;
  const auto path = dir.path() / std::string(kKeysFileName);
  // A missing file is not an error. It gives the same defaults as empty text.
  EXPECT_TRUE(ReadKeysFile(path).accounts.empty());  // no file: the defaults
  { std::ofstream(path) << "1234 - 0\n"; }
  ::chmod(path.c_str(), 0640);
  const Keys keys = ReadKeysFile(path);
  EXPECT_TRUE(keys.Find("1234"));
  EXPECT_TRUE(keys.problems.empty());
  ::chmod(path.c_str(), 0644);
  // Mode 0644 lets others read the keys, so the file is still read but reports one problem.
  EXPECT_EQ(ReadKeysFile(path).problems.size(), 1u);

  // A link in the file's place is not followed.
  const auto target = dir.path() / "elsewhere";
  std::filesystem::rename(path, target);
  std::filesystem::create_symlink(target, path);
  // A symbolic link in place of the file makes ReadKeysFile throw instead of reading its target.
  EXPECT_THROW(ReadKeysFile(path), std::exception);
}

}  // namespace
}  // namespace talvero::dc09
