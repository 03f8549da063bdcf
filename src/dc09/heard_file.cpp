/*
 * Saves and loads a small text file of supervision records, one per account. HeardText writes a
 * fixed header line, then one line per record with the account, the time and the levels.
 * ReadHeardText requires that header exactly. It then keeps each line that RecordOf accepts and
 * counts the rest. ReadHeardFile treats a missing path as an empty read and refuses an oversized
 * file before reading it.
 */
#include "dc09/heard_file.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <system_error>

#include "base/text_file.hpp"

namespace talvero::dc09 {
namespace {

constexpr std::string_view kFirstLine = "talvero-dc09-heard 1";
// Far more than any fleet's accounts take: a larger file is no file of ours.
constexpr size_t kMostBytes = 64 * 1024 * 1024;

// Accounts must be 3 to 16 characters of digits and upper-case A to F; lower-case hexadecimal is
// refused.
bool IsUpperAccount(std::string_view word) {
  if (word.size() < 3 || word.size() > 16) {
    return false;
  }
  for (const char c : word) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F')) {
      return false;
    }
  }
  return true;
}

template <class Number>
std::optional<Number> NumberOf(std::string_view text) {
  Number number{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be the number. Trailing characters, a value out of range for Number, or a
  // sign that Number cannot take all give nullopt.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return number;
}

std::optional<HeardRecord> RecordOf(std::string_view line) {
  const size_t first = line.find(' ');
  const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // Only the first two blanks are located. A third blank ends up inside the levels text, which
  // then fails to parse, so "ABC 5 1 2" is a bad line.
  if (second == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view account = line.substr(0, first);
  const auto heard = NumberOf<int64_t>(line.substr(first + 1, second - first - 1));
  const auto levels = NumberOf<unsigned>(line.substr(second + 1));
  // levels holds three bits, so 0 to 7 are accepted. A negative time parses as int64_t but is
  // refused.
  if (!IsUpperAccount(account) || !heard || *heard < 0 || !levels || *levels > 7) {
    return std::nullopt;
  }
  return HeardRecord{std::string(account), *heard, static_cast<uint8_t>(*levels)};
}

}  // namespace

std::string HeardText(const std::vector<HeardRecord>& records) {
  std::string text = std::string(kFirstLine).append("\n");
  for (const HeardRecord& record : records) {
    text += fmt::format("{} {} {}\n", record.account, record.heardUtcMs, record.levels);
  }
  return text;
}

HeardRead ReadHeardText(std::string_view text) {
  HeardRead read;
  const std::vector<std::string_view> lines = SplitLines(text);
  // A missing or different header refuses the whole file with no records. A bad record line only
  // increments badLines.
  if (lines.empty() || lines.front() != kFirstLine) {
    read.refused = fmt::format("it does not begin with \"{}\"", kFirstLine);
    return read;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    if (std::optional<HeardRecord> record = RecordOf(lines[i])) {
      read.records.push_back(std::move(*record));
    } else {
      ++read.badLines;
    }
  }
  return read;
}

HeardRead ReadHeardFile(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status tests the path itself, so a dangling link is not taken as a missing file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    return {};
  }
  // The size is checked only when the path is a regular file. If either query fails, ec takes the
  // error and reading goes ahead.
  if (std::filesystem::is_regular_file(path, ec) &&
      std::filesystem::file_size(path, ec) > kMostBytes) {
    HeardRead read;
    read.refused = "it is larger than 64 MB";
    return read;
  }
  // ReadWholeFile does the actual reading; the header says a read failure throws.
  return ReadHeardText(ReadWholeFile(path));
}

void WriteHeardFile(const std::filesystem::path& path, const std::vector<HeardRecord>& records) {
  ReplaceFileWith(path, HeardText(records));
}

}  // namespace talvero::dc09
