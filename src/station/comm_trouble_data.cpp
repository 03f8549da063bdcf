/*
 * Reads and writes the per-unit communication-trouble thresholds, three levels per unit. Loading
 * parses the whole file into a list of changes before writing any of them. A bad number therefore
 * throws with the file name and line number and leaves the limits untouched. Two layouts are read:
 * bare values in unit-and-level order before a "Comm Troubles" line, and "unit:level:value" lines
 * after it. Saving always writes the second layout and lists only the values that differ from the
 * defaults.
 */
#include "station/comm_trouble_data.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "base/decimal.hpp"
#include "base/safe_file.hpp"
#include "base/text_file.hpp"

namespace talvero {
namespace {

constexpr std::string_view kFirstLine = "Comm Troubles";

struct Change {
  size_t unit;
  size_t index;  // level - 1
  int32_t value;
};

// Trims only blanks and tabs. An all-blank text gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A decimal integer with an optional sign; blanks around it are allowed.
int32_t ReadInteger(std::string_view text, size_t lineNumber) {
  const std::string_view trimmed = TrimBlanks(text);
  const std::optional<int32_t> value = ParseSignedDecimal(trimmed);
  if (!value) {
    throw std::runtime_error(
        fmt::format("line {}: '{}' is not a valid integer value", lineNumber, trimmed));
  }
  return *value;
}

// n colons give n + 1 parts, so "5:2:30" gives three parts and a line without a colon gives one.
std::vector<std::string_view> SplitAtColons(std::string_view line) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t colon = line.find(':', start);
    if (colon == std::string_view::npos) {
      parts.push_back(line.substr(start));
      return parts;
    }
    parts.push_back(line.substr(start, colon - start));
    start = colon + 1;
  }
}

std::vector<Change> ReadChanges(std::string_view text) {
  std::vector<Change> changes;
  bool currentLayout = false;
  size_t olderPosition = 0;  // unit * 3 + level index of the next bare value
  const std::vector<std::string_view> lines = SplitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t lineNumber = i + 1;
    if (TrimBlanks(line) == kFirstLine) {
      currentLayout = true;
      continue;
    }
    if (currentLayout) {
      const std::vector<std::string_view> parts = SplitAtColons(line);
      // In this layout, lines that are not exactly three parts, blank ones included, are passed
      // over.
      if (parts.size() != 3) {
        continue;
      }
      const int32_t unit = ReadInteger(parts[0], lineNumber);
      const int32_t level = ReadInteger(parts[1], lineNumber);
      const int32_t value = ReadInteger(parts[2], lineNumber);
      // A level outside 1..3 drops the line without an error.
      if (level >= 1 && level <= 3) {
        const size_t slot =
            unit < 0 || unit >= static_cast<int32_t>(kUnitCount) ? 0 : static_cast<size_t>(unit);
        changes.push_back({slot, static_cast<size_t>(level - 1), value});
      }
    } else if (olderPosition < kUnitCount * 3) {
      // Bare values fill slots in order. The fourth value has position 3, so it goes to unit 1,
      // level 1. Values past kUnitCount * 3 are ignored.
      const int32_t value = ReadInteger(line, lineNumber);
      changes.push_back({olderPosition / 3, olderPosition % 3, value});
      ++olderPosition;
    }
  }
  return changes;
}

}  // namespace

void LoadCommTrData(const std::filesystem::path& file, std::vector<CommTrLimit>& limits) {
  // A missing file leaves the limits as they were.
  if (!std::filesystem::exists(file)) {
    return;
  }
  std::vector<Change> changes;
  try {
    changes = ReadChanges(ReadWholeFile(file));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(fmt::format("{}: {}", file.string(), e.what()));
  }
  // Changes apply in file order, so a later line for the same unit and level wins. Units beyond
  // limits.size() are skipped.
  for (const Change& change : changes) {
    if (change.unit < limits.size()) {
      limits[change.unit][change.index] = change.value;
    }
  }
}

bool SaveCommTrData(const std::filesystem::path& file, const std::vector<CommTrLimit>& limits,
                    const CommTrLimit& defaults, Logger& log) {
  std::string text(kFirstLine);
  text += "\r\n";
  for (size_t unit = 0; unit < limits.size() && unit < kUnitCount; ++unit) {
    for (size_t index = 0; index < 3; ++index) {
      // Example: with defaults {10, 20, 30} and unit 3 at {10, 25, 30}, only "3:2:25" is written.
      // LoadCommTrData sets just the listed values, so a value left out comes back as the default
      // only if the caller filled limits with the defaults first.
      if (limits[unit][index] != defaults[index]) {
        text += fmt::format("{}:{}:{}\r\n", unit, index + 1, limits[unit][index]);
      }
    }
  }
  // Only std::system_error is turned into a logged failure and false. Other exceptions pass to the
  // caller.
  try {
    // Written beside the old file and renamed into its place, never through a
    // link (safe_file.hpp).
    ReplaceFileWith(file, text);
  } catch (const std::system_error& e) {
    log.LogErrorText(fmt::format("Cannot create file \"{}\". {}", file.string(),
                                 FileErrorText(e.code().value())));
    return false;
  }
  return true;
}

}  // namespace talvero
