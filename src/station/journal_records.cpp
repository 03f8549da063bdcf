#include "station/journal_records.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>

#include "protocol/hex_text.hpp"

namespace talvero {
namespace {

constexpr size_t kIdDigits = 16;
constexpr size_t kSumDigits = 8;

uint32_t Fnv1a(uint32_t sum, std::string_view bytes) {
  for (const char c : bytes) {
    sum = (sum ^ static_cast<uint8_t>(c)) * 16777619u;
  }
  return sum;
}

constexpr uint32_t kFnvStart = 2166136261u;

// The sum of a record of this version: its text before the sum, then the line.
uint32_t RecordSum(std::string_view head, std::string_view line) {
  return Fnv1a(Fnv1a(kFnvStart, head), line);
}

template <class Number>
std::optional<Number> ReadHex(std::string_view digits) {
  Number value = 0;
  for (const char c : digits) {
    const uint8_t digit = HexDigitValue(c);
    if (digit > 15) {
      return std::nullopt;
    }
    value = static_cast<Number>(value << 4 | digit);
  }
  return value;
}

// The line of a hex text, or nothing when the text is not whole hex pairs.
std::optional<StationLine> ReadLineHex(std::string_view hex) {
  if (hex.size() % 2 != 0 || hex.starts_with("0x")) {
    return std::nullopt;
  }
  HexBytes line = HexTextToBytes(hex);
  if (line.Error) {
    return std::nullopt;
  }
  return std::move(line.Bytes);
}

constexpr size_t kHead = 1 + kIdDigits;             // the letter and the id
constexpr size_t kSumEnd = kHead + 1 + kSumDigits;  // then a blank and the sum

// The id and sum of an "L" or "R" record, and what follows them.
struct RecordHead {
  uint64_t id;
  uint32_t sum;
  std::string_view rest;
};

std::optional<RecordHead> ReadHead(std::string_view record) {
  if (record.size() < kSumEnd || record[kHead] != ' ') {
    return std::nullopt;
  }
  const auto id = ReadHex<uint64_t>(record.substr(1, kIdDigits));
  const auto sum = ReadHex<uint32_t>(record.substr(kHead + 1, kSumDigits));
  if (!id || !sum) {
    return std::nullopt;
  }
  return RecordHead{*id, *sum, record.substr(kSumEnd)};
}

struct JournalLine {
  uint64_t id;
  StationLine line;
};

std::optional<JournalLine> ReadLineRecord(std::string_view record) {
  const auto head = ReadHead(record);
  if (!head || !head->rest.starts_with(' ')) {
    return std::nullopt;
  }
  std::optional<StationLine> line = ReadLineHex(head->rest.substr(1));
  if (!line || RecordSum(record.substr(0, kHead), *line) != head->sum) {
    return std::nullopt;
  }
  return JournalLine{head->id, std::move(*line)};
}

std::optional<uint64_t> ReadRemovedRecord(std::string_view record) {
  const auto head = ReadHead(record);
  if (!head || !head->rest.empty() || RecordSum(record.substr(0, kHead), {}) != head->sum) {
    return std::nullopt;
  }
  return head->id;
}

// The line of an "A" record of earlier versions, or nothing when it is damaged.
std::optional<StationLine> ReadOldAdded(std::string_view record) {
  if (record.size() < 2 + kSumDigits || record[1 + kSumDigits] != ' ') {
    return std::nullopt;
  }
  const auto sum = ReadHex<uint32_t>(record.substr(1, kSumDigits));
  std::optional<StationLine> line = ReadLineHex(record.substr(2 + kSumDigits));
  if (!sum || !line || Fnv1a(kFnvStart, *line) != *sum) {
    return std::nullopt;
  }
  return line;
}

}  // namespace

std::string LineRecord(uint64_t id, std::string_view line) {
  const std::string head = fmt::format("L{:016X}", id);
  return fmt::format("{} {:08X} {}\n", head, RecordSum(head, line), StrToHexText(line));
}

std::string RemovedRecord(uint64_t id) {
  const std::string head = fmt::format("R{:016X}", id);
  return fmt::format("{} {:08X}\n", head, RecordSum(head, {}));
}

JournalContent ReadJournalRecords(std::string_view bytes) {
  JournalContent content;
  // Every line read, in file order; a removal empties its place. Ids point
  // to the places of the lines still waiting.
  std::vector<std::optional<StationLine>> places;
  std::map<uint64_t, size_t> placeOfId;
  size_t oldest = 0;  // where an old "D" record looks first
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      content.tornBytes = bytes.size();
      break;
    }
    const std::string_view record = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    const char kind = record.empty() ? '\0' : record[0];
    if (kind == 'L') {
      if (auto read = ReadLineRecord(record); read && !placeOfId.contains(read->id)) {
        placeOfId.emplace(read->id, places.size());
        places.push_back(std::move(read->line));
        continue;
      }
    } else if (kind == 'R') {
      if (const auto id = ReadRemovedRecord(record)) {
        if (const auto it = placeOfId.find(*id); it != placeOfId.end()) {
          places[it->second].reset();
          placeOfId.erase(it);
        } else {
          ++content.unknownRemovals;
        }
        continue;
      }
    } else if (kind == 'A') {
      if (auto line = ReadOldAdded(record)) {
        places.push_back(std::move(line));
        continue;
      }
    } else if (record == "D") {
      while (oldest < places.size() && !places[oldest]) {
        ++oldest;
      }
      if (oldest < places.size()) {
        places[oldest].reset();
        continue;
      }
    }
    ++content.damagedRecords;
  }
  for (std::optional<StationLine>& place : places) {
    if (place) {
      content.lines.push_back(std::move(*place));
    }
  }
  return content;
}

}  // namespace talvero
