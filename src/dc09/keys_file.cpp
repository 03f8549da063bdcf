/*
 * Parses the keys file, which sets an AES key, a supervision period and an optional receiver and
 * line for each account, plus two global settings. ReadKeysText goes line by line: Words splits
 * each line, and the first word selects port-key, unknown-accounts or an account entry, which
 * ReadEntry fills. Each problem is collected with its line number instead of ending the read. An
 * account whose line is bad is still stored, marked broken, so its messages are refused.
 * ReadKeysFile adds a warning when other users can read the file.
 */
#include "dc09/keys_file.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/text_file.hpp"
#include "dc09/message.hpp"

namespace talvero::dc09 {
namespace {

constexpr std::chrono::hours kMostSupervision{24 * 7};

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return upper;
}

// Words apart by blanks; a word in double quotes keeps its blanks.
std::optional<std::vector<std::string_view>> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    size_t end = at;
    if (line[at] == '"') {
      end = line.find('"', at + 1);
      if (end == std::string_view::npos) {
        return std::nullopt;
      }
      ++end;
    } else {
      while (end < line.size() && line[end] != ' ' && line[end] != '\t') {
        ++end;
      }
    }
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

std::optional<int> Number(std::string_view text) {
  int number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Negative values are refused, so no count taken through Number can be negative.
  if (ec != std::errc() || end != text.data() + text.size() || number < 0) {
    return std::nullopt;
  }
  return number;
}

std::optional<std::chrono::seconds> Supervision(std::string_view text) {
  // Without a unit suffix the number is minutes, so "15" is 900 seconds.
  int perUnit = 60;
  if (!text.empty() && !std::isdigit(static_cast<unsigned char>(text.back()))) {
    switch (text.back()) {
      case 's':
        perUnit = 1;
        break;
      case 'm':
        perUnit = 60;
        break;
      case 'h':
        perUnit = 3600;
        break;
      default:
        return std::nullopt;
    }
    text.remove_suffix(1);
  }
  const std::optional<int> number = Number(text);
  // The bound is a week in the given unit: 604800 s, 10080 m or 168 h. The comparison comes before
  // the multiplication, so the product stays within range.
  if (!number || *number > kMostSupervision.count() * 3600 / perUnit) {
    return std::nullopt;
  }
  return std::chrono::seconds(static_cast<int64_t>(*number) * perUnit);
}

// Fills entry from the words after the account; the reason when it cannot.
std::optional<std::string> ReadEntry(const std::vector<std::string_view>& words,
                                     AccountEntry& entry) {
  // words[0] is the account, so an entry line has 3 or 4 words.
  if (words.size() < 3 || words.size() > 4) {
    return "an account line has its key (or -), its supervision and maybe RECEIVER/LINE";
  }
  // "-" leaves entry.key unset; any other word must be a key that KeyOfText accepts.
  if (words[1] != "-") {
    entry.key = KeyOfText(words[1]);
    if (!entry.key) {
      return "the key is neither 32, 48 or 64 hexadecimal digits nor 16, 24 or 32 characters";
    }
  }
  const std::optional<std::chrono::seconds> supervision = Supervision(words[2]);
  if (!supervision) {
    return fmt::format("the supervision \"{}\" is no period of up to a week (90s, 15m, 2h)",
                       words[2]);
  }
  entry.supervision = *supervision;
  if (words.size() == 4) {
    const size_t slash = words[3].find('/');
    const auto receiver = Number(words[3].substr(0, slash));
    const auto line =
        slash == std::string_view::npos ? std::nullopt : Number(words[3].substr(slash + 1));
    if (!receiver || !line || *receiver < 1 || *receiver > 99 || *line < 1 || *line > 9) {
      return fmt::format("\"{}\" is no RECEIVER/LINE (1..99/1..9)", words[3]);
    }
    entry.receiver = receiver;
    entry.line = line;
  }
  return std::nullopt;
}

bool IsAccount(std::string_view word) {
  return word.size() >= 3 && word.size() <= 16 && IsHexText(word);
}

}  // namespace

const AccountEntry* Keys::Find(std::string_view account) const {
  // The account is upper-cased to match the keys stored by ReadKeysText, so "abc1" finds "ABC1".
  const auto found = accounts.find(Upper(account));
  return found == accounts.end() ? nullptr : &found->second;
}

Keys ReadKeysText(std::string_view text) {
  Keys keys;
  size_t number = 0;
  for (const std::string_view line : SplitLines(text)) {
    ++number;
    const auto problem = [&](std::string_view why) {
      keys.problems.push_back(fmt::format("line {}: {}", number, why));
    };
    const std::optional<std::vector<std::string_view>> words = Words(line);
    if (!words) {
      problem("a '\"' without its closing '\"'");
      // The words cannot be read, so the account is taken as the text up to the first blank. That
      // lets its entry still be marked broken.
      const std::string_view first = line.substr(0, line.find_first_of(" \t"));
      if (IsAccount(first)) {
        keys.accounts[Upper(first)].broken = "an open quote";
      }
      continue;
    }
    // Empty lines and lines whose first word begins with '#' or ';' are skipped. Words are never
    // empty, so [0][0] exists.
    if (words->empty() || (*words)[0][0] == '#' || (*words)[0][0] == ';') {
      continue;
    }
    const std::string_view first = (*words)[0];
    if (first == "port-key") {
      // A port-key line without exactly one valid key clears any port key set by an earlier line.
      keys.portKey = words->size() == 2 ? KeyOfText((*words)[1]) : std::nullopt;
      if (!keys.portKey) {
        problem("port-key takes one key");
      }
    } else if (first == "unknown-accounts") {
      const std::string_view value = words->size() == 2 ? (*words)[1] : "";
      if (value == "refuse") {
        keys.unknown = UnknownAccounts::Refuse;
      } else if (value == "plain") {
        keys.unknown = UnknownAccounts::Plain;
      } else if (value == "any") {
        keys.unknown = UnknownAccounts::Any;
      } else {
        // The strictest choice stands for a value that cannot be read.
        keys.unknown = UnknownAccounts::Refuse;
        problem("unknown-accounts takes refuse, plain or any; refuse is used");
      }
    } else if (IsAccount(first)) {
      const std::string account = Upper(first);
      AccountEntry entry;
      // A second line for the same account replaces the first with a broken entry, so a duplicate
      // disables the account rather than letting either line win.
      if (keys.accounts.count(account) > 0) {
        entry.broken = "listed twice";
      } else if (const std::optional<std::string> why = ReadEntry(*words, entry)) {
        // A partly filled entry is reset, so a broken account carries no key, supervision or
        // receiver.
        entry = AccountEntry{};
        entry.broken = *why;
      }
      if (entry.broken) {
        problem(fmt::format("account {}: {}; its messages are refused", account, *entry.broken));
      }
      keys.accounts[account] = std::move(entry);
    } else {
      problem("neither port-key, unknown-accounts nor an account of 3 to 16 hexadecimal digits");
    }
  }
  return keys;
}

Keys ReadKeysFile(const std::filesystem::path& path) {
  // A missing file gives default Keys, with no accounts and no problems.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path))) {
    return Keys{};
  }
  Keys keys = ReadKeysText(ReadWholeFile(path));
  struct stat status {};
  // S_IROTH means the file is readable by others. A failing stat adds no warning.
  if (::stat(path.c_str(), &status) == 0 && (status.st_mode & S_IROTH) != 0) {
    keys.problems.push_back("the file's keys can be read by every user of the machine");
  }
  return keys;
}

}  // namespace talvero::dc09
