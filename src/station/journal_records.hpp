#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "station/station_line.hpp"

namespace talvero {

// The records of the station journal, one text line each, ended by LF:
//   "L" + id + " " + sum + " " + the line in hex     a line was queued
//   "R" + id + " " + sum                              that line was answered
// The id is 16 hex digits, rising from line to line within the file; the sum is 8 hex digits of
// FNV-1a over the record's letter, id and line, so a damaged record is known
// and loses only itself: a removal names its line instead of "the oldest",
// and one unreadable record cannot shift the removals after it. Lines carry
// bytes from unit frames (the account, the event code), so they are written
// in hex: no byte of a line can end or fake a record.
//
// Journals of earlier versions hold "A" + sum + " " + hex (a line) and "D"
// (the oldest line left); they are still read, so an upgrade keeps its lines.
std::string LineRecord(uint64_t id, std::string_view line);
std::string RemovedRecord(uint64_t id);

// A line record of this version, read back: nothing when damaged.
struct JournalLine {
  uint64_t id;
  StationLine line;
};
std::optional<JournalLine> ReadLineRecord(std::string_view record);

struct JournalDamage {
  size_t damagedRecords = 0;   // whole records that were not readable, skipped
  size_t tornBytes = 0;        // bytes of an unfinished last record, dropped
  size_t unknownRemovals = 0;  // removals of a line the journal does not hold

  bool Damaged() const { return damagedRecords > 0 || tornBytes > 0; }
};

struct JournalContent : JournalDamage {
  std::vector<StationLine> lines;  // the lines still waiting, oldest first
};

// Sets of ids, kept as ranges: the ids of a journal come in long runs.
class IdRanges {
 public:
  void Insert(uint64_t id);
  bool Contains(uint64_t id) const;

 private:
  std::map<uint64_t, uint64_t> ranges_;  // first id -> last id
};

// Finds which lines of a journal still wait without holding them: every
// record (without its LF) goes through Take, in file order; then, in a second
// pass over the same records in the same order, Waiting gives the line of
// each record that still waits. Memory grows with the gaps between ids only.
class JournalScan {
 public:
  void Take(std::string_view record);
  // The bytes of an unfinished last record.
  void Torn(size_t bytes) { damage.tornBytes = bytes; }
  std::optional<StationLine> Waiting(std::string_view record);
  // The highest id of a line record; zero when there is none.
  uint64_t LastId() const { return lastId_; }

  JournalDamage damage;

 private:
  IdRanges lineIds_;
  IdRanges removedIds_;
  uint64_t lastId_ = 0;
  size_t oldLines_ = 0;
  size_t oldRemoved_ = 0;
  // The second pass.
  uint64_t lastIdAgain_ = 0;
  size_t oldLinesAgain_ = 0;
};

// Reads journal bytes as written by any run, also one cut short by a crash or
// damaged on disk: every line whose record is whole and that no whole removal
// names comes back. A line record whose id is not above the one before is
// damaged; an old removal takes the oldest old line left.
JournalContent ReadJournalRecords(std::string_view bytes);

// Reads the whole records of a file from an offset on, a block at a time. A
// record too long to be one is skipped as damaged.
class JournalRecordReader {
 public:
  JournalRecordReader(int fd, uint64_t offset) : fd_(fd), bufferAt_(offset) {}

  // The next whole record, without its LF; nothing at the end of the file,
  // where TornBytes tells what was left of an unfinished record. Throws when
  // the file cannot be read.
  std::optional<std::string_view> Next();
  // Where the record Next gave begins, and where the one after it begins.
  uint64_t RecordAt() const { return recordAt_; }
  uint64_t NextAt() const { return bufferAt_ + next_; }
  size_t TornBytes() const { return torn_; }
  // Records skipped for their length.
  size_t Overlong() const { return overlong_; }

  static constexpr size_t kBlock = 64 * 1024;
  static constexpr size_t kMaxRecord = 64 * 1024;

 private:
  // Reads the next block behind what is held; false at the end of the file.
  bool Fill();

  int fd_;
  uint64_t bufferAt_;  // where buffer_ begins in the file
  std::string buffer_;
  size_t next_ = 0;  // where the next record begins in buffer_
  uint64_t recordAt_ = 0;
  size_t torn_ = 0;
  size_t overlong_ = 0;
};

}  // namespace talvero
