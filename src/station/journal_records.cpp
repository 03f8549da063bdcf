/*
 * Writes and reads the records of an append-only journal of station lines. "L" records add a line
 * under a rising 64-bit id, and "R" records remove one by id. Each record carries an FNV-1a sum
 * over its letter, id and line bytes. "A" and "D" records of earlier versions are still read, and
 * each "D" removes the oldest remaining "A" line. Reading takes two passes over the same bytes:
 * JournalScan::Take first learns which ids were removed and counts damage, then Waiting yields the
 * lines still waiting, in file order. JournalRecordReader reads records from a file descriptor in
 * blocks.
 */
#include "station/journal_records.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <iterator>
#include <system_error>

#include <optional>

#include "protocol/hex_text.hpp"

namespace talvero {
namespace {

constexpr size_t kIdDigits = 16;
constexpr size_t kSumDigits = 8;

// This is 32-bit FNV-1a. Passing one result as the next start hashes the concatenation, so
// RecordSum(head, line) equals the sum of head followed by line.
uint32_t Fnv1a(uint32_t sum, std::string_view bytes) {
  for (const char c : bytes) {
    sum = (sum ^ static_cast<uint8_t>(c)) * 16777619u;
  }
  return sum;
}

constexpr uint32_t kFnvStart = 2166136261u;

// The sum of a record of this version: its text before the sum, then the line.
uint32_t RecordSum(std::string_view head, std::string_view line) {
  // The sum covers the letter and the id as well, so a record whose letter or id was changed fails
  // its sum.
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
    // Callers pass 16 digits for a uint64_t and 8 for a uint32_t, so no digit is shifted out.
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

// kHead is 17 and kSumEnd is 26: the letter, 16 id digits, a blank and 8 sum digits.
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
  // The older sum covers only the line bytes, not the letter.
  if (!sum || !line || Fnv1a(kFnvStart, *line) != *sum) {
    return std::nullopt;
  }
  return line;
}

// The record's letter; none for a record too long to be one of the journal,
// whatever it holds.
char RecordKind(std::string_view record) {
  // An overlong record gets '\0', which matches no kind, so Take counts it as damaged.
  return record.empty() || record.size() > JournalRecordReader::kMaxRecord ? '\0' : record[0];
}

}  // namespace

std::optional<JournalLine> ReadLineRecord(std::string_view record) {
  if (record.empty() || record[0] != 'L') {
    return std::nullopt;
  }
  const auto head = ReadHead(record);
  if (!head || !head->rest.starts_with(' ')) {
    return std::nullopt;
  }
  std::optional<StationLine> line = ReadLineHex(head->rest.substr(1));
  // The sum is over the decoded line bytes, not their hex text.
  if (!line || RecordSum(record.substr(0, kHead), *line) != head->sum) {
    return std::nullopt;
  }
  return JournalLine{head->id, std::move(*line)};
}

std::string LineRecord(uint64_t id, std::string_view line) {
  const std::string head = fmt::format("L{:016X}", id);
  return fmt::format("{} {:08X} {}\n", head, RecordSum(head, line), StrToHexText(line));
}

std::string RemovedRecord(uint64_t id) {
  const std::string head = fmt::format("R{:016X}", id);
  return fmt::format("{} {:08X}\n", head, RecordSum(head, {}));
}

void IdRanges::Insert(uint64_t id) {
  // ranges_ maps the first id of each disjoint range to its last id. Example: with 1-3 and 5-7
  // held, inserting 4 extends 1-3 to 1-4 and then merges 5-7 into 1-7. Inserting an id already
  // held changes nothing.
  auto next = ranges_.upper_bound(id);
  if (next != ranges_.begin()) {
    const auto before = std::prev(next);
    if (id <= before->second) {
      return;
    }
    if (id == before->second + 1) {
      before->second = id;
      if (next != ranges_.end() && next->first == id + 1) {
        before->second = next->second;
        ranges_.erase(next);
      }
      return;
    }
  }
  // Joins the range that starts just after id by re-keying it, so inserting 9 into 10-12 gives
  // 9-12.
  if (next != ranges_.end() && next->first == id + 1) {
    const uint64_t last = next->second;
    ranges_.erase(next);
    ranges_.emplace(id, last);
    return;
  }
  ranges_.emplace(id, id);
}

bool IdRanges::Contains(uint64_t id) const {
  const auto next = ranges_.upper_bound(id);
  return next != ranges_.begin() && id <= std::prev(next)->second;
}

void JournalScan::Take(std::string_view record) {
  const char kind = RecordKind(record);
  if (kind == 'L') {
    // Only an id above every earlier one counts. A repeated or falling id is counted as damage.
    if (const auto read = ReadLineRecord(record); read && read->id > lastId_) {
      lastId_ = read->id;
      lineIds_.Insert(read->id);
      return;
    }
  } else if (kind == 'R') {
    if (const auto id = ReadRemovedRecord(record)) {
      // A removal of a line not seen before it, or of one already removed, counts as an unknown
      // removal rather than as damage.
      if (lineIds_.Contains(*id) && !removedIds_.Contains(*id)) {
        removedIds_.Insert(*id);
      } else {
        ++damage.unknownRemovals;
      }
      return;
    }
  } else if (kind == 'A') {
    if (ReadOldAdded(record)) {
      ++oldLines_;
      return;
    }
  } else if (record == "D") {
    // A "D" with no older line left to remove counts as damage.
    if (oldRemoved_ < oldLines_) {
      ++oldRemoved_;
      return;
    }
  }
  ++damage.damagedRecords;
}

// Needs Take over every record first, so that removedIds_ and oldRemoved_ are complete.
std::optional<StationLine> JournalScan::Waiting(std::string_view record) {
  const char kind = RecordKind(record);
  if (kind == 'L') {
    auto read = ReadLineRecord(record);
    // Skips the same non-rising ids that Take rejected, so both passes agree on which lines exist.
    if (!read || read->id <= lastIdAgain_) {
      return std::nullopt;
    }
    lastIdAgain_ = read->id;
    if (removedIds_.Contains(read->id)) {
      return std::nullopt;
    }
    return std::move(read->line);
  }
  if (kind == 'A') {
    auto line = ReadOldAdded(record);
    // The first oldRemoved_ valid "A" lines are the removed ones: with A, A, A, D, only the second
    // and third come back.
    if (line && ++oldLinesAgain_ > oldRemoved_) {
      return line;
    }
  }
  return std::nullopt;
}

namespace {

// Calls take with every whole record of bytes; gives the bytes of an
// unfinished last one.
template <class Take>
size_t ForEachRecord(std::string_view bytes, Take take) {
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      // The bytes after the last newline are an unfinished record and are never handed to take.
      // The result is 0 when the bytes end with a newline.
      return bytes.size();
    }
    take(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  return 0;
}

}  // namespace

JournalContent ReadJournalRecords(std::string_view bytes) {
  JournalScan scan;
  scan.Torn(ForEachRecord(bytes, [&](std::string_view record) { scan.Take(record); }));
  JournalContent content;
  ForEachRecord(bytes, [&](std::string_view record) {
    if (auto line = scan.Waiting(record)) {
      content.lines.push_back(std::move(*line));
    }
  });
  // Copies only the JournalDamage part of content.
  static_cast<JournalDamage&>(content) = scan.damage;
  return content;
}

std::optional<std::string_view> JournalRecordReader::Next() {
  for (;;) {
    const size_t end = buffer_.find('\n', next_);
    if (end != std::string::npos) {
      const size_t start = next_;
      next_ = end + 1;
      // A record of exactly kMaxRecord bytes is still returned. Longer ones are skipped and
      // counted.
      if (end - start > kMaxRecord) {
        ++overlong_;
        continue;
      }
      recordAt_ = bufferAt_ + start;
      // The view points into buffer_ and holds only until the next call, which may erase or refill
      // the buffer.
      return std::string_view(buffer_).substr(start, end - start);
    }
    if (!Fill()) {
      // At end of file, the bytes left without a newline are the torn tail.
      torn_ = buffer_.size() - next_;
      return std::nullopt;
    }
  }
}

bool JournalRecordReader::Fill() {
  // What was taken goes; a record too long to be one is dropped while its
  // end is looked for, and counted once that comes.
  buffer_.erase(0, next_);
  bufferAt_ += next_;
  next_ = 0;
  // Fill is only reached with no newline in buffer_, that is, inside one record. Keeping that
  // record's last kMaxRecord + 1 bytes is enough for Next to find it longer than kMaxRecord once
  // its newline comes. It also bounds buffer_ to kMaxRecord + 2 * kBlock bytes.
  if (buffer_.size() > kMaxRecord + kBlock) {
    bufferAt_ += buffer_.size() - kMaxRecord - 1;
    buffer_.erase(0, buffer_.size() - kMaxRecord - 1);
  }
  const size_t held = buffer_.size();
  buffer_.resize(held + kBlock);
  for (;;) {
    // Reads at the buffer's own file offset, so the descriptor's position is neither used nor
    // moved.
    const ssize_t got =
        ::pread(fd_, buffer_.data() + held, kBlock, static_cast<off_t>(bufferAt_ + held));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      buffer_.resize(held);
      throw std::system_error(errno, std::generic_category(), "cannot read the journal");
    }
    buffer_.resize(held + static_cast<size_t>(got));
    // Returns false only at end of file, when pread reads nothing.
    return got > 0;
  }
}

}  // namespace talvero
