#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "station/station_line.hpp"

namespace talvero {

// The records of the station journal, one text line each, ended by LF:
//   "L" + id + " " + sum + " " + the line in hex     a line was queued
//   "R" + id + " " + sum                              that line was answered
// The id is 16 hex digits, unique within the file; the sum is 8 hex digits of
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

struct JournalContent {
  std::vector<StationLine> lines;  // the lines still waiting, oldest first
  size_t damagedRecords = 0;       // whole records that were not readable, skipped
  size_t tornBytes = 0;            // bytes of an unfinished last record, dropped
  size_t unknownRemovals = 0;      // removals of a line the journal does not hold

  bool Damaged() const { return damagedRecords > 0 || tornBytes > 0; }
};

// Reads journal bytes as written by any run, also one cut short by a crash or
// damaged on disk: every line whose record is whole and that no whole removal
// names comes back.
JournalContent ReadJournalRecords(std::string_view bytes);

}  // namespace talvero
