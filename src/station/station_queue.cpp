/*
 * Holds the station lines that wait for an answer, oldest first, in a deque with a matching deque
 * of queue times, and sends lines to the journal alone once memory is full or any line already
 * waits on disk only. Push picks where each line goes. PopFront and Restore call ReadBack, which
 * pulls disk-only lines back in batches. Disk-only lines share times through runs in
 * diskOnlyTimes_, which are used up in order as lines come back.
 */
#include "station/station_queue.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace talvero {
namespace {

// A run of lines on disk only takes lines for this long after its first, and
// at least this many: at most one time is kept per kMinRunLines lines.
constexpr int64_t kRunMs = 1000;
constexpr size_t kMinRunLines = 64;

}  // namespace

StationQueue::StationQueue(std::initializer_list<StationLine> lines)
    : lines_(lines), queuedAt_(lines.size()) {}

LineKept StationQueue::Push(StationLine line, TDateTime queuedAt) {
  // Heartbeats never reach the journal, so they take no journal slot and never count in
  // onDiskOnly_.
  const bool journaled = journal_ != nullptr && !IsHeartbeat(line);
  if (journaled && journal_->Feeds()) {
    // It comes back from the journal, in the journal's order (Restore).
    return journal_->AddedOnDiskOnly(line);
  }
  // Once one line waits on disk only, all lines behind it do, so they keep their order.
  if (journaled && (onDiskOnly_ > 0 || lines_.size() >= kLinesInMemory)) {
    const LineKept kept = journal_->AddedOnDiskOnly(line);
    ++onDiskOnly_;
    NoteDiskOnlyTime(queuedAt);
    return kept;
  }
  LineKept kept{true, nullptr};
  if (journaled) {
    kept = journal_->Added(line);
  }
  lines_.push_back(std::move(line));
  queuedAt_.push_back(queuedAt);
  return kept;
}

void StationQueue::Restore(std::vector<StationLine> lines, TDateTime queuedAt) {
  for (StationLine& line : lines) {
    lines_.push_back(std::move(line));
    queuedAt_.push_back(queuedAt);
  }
  const size_t onDisk = journal_ != nullptr ? journal_->LinesOnDiskOnly() : 0;
  // Only lines the journal holds beyond those already counted get a new time run; with 5000 on
  // disk and onDiskOnly_ at 3000, one run of 2000 lines gets queuedAt.
  if (onDisk > onDiskOnly_) {
    diskOnlyTimes_.push_back({queuedAt, onDisk - onDiskOnly_});
    onDiskOnly_ = onDisk;
  }
  ReadBack();
}

void StationQueue::Clear() {
  // Only in-memory lines advance removed_; the disk-only count is dropped as it stands.
  removed_ += lines_.size();
  lines_.clear();
  queuedAt_.clear();
  onDiskOnly_ = 0;
  diskOnlyTimes_.clear();
}

void StationQueue::PopFront() {
  if (journal_ != nullptr && !IsHeartbeat(lines_.front())) {
    journal_->Removed();
  }
  lines_.pop_front();
  queuedAt_.pop_front();
  ++removed_;
  // Reads back once a whole batch fits, that is with at most 3072 lines left in memory (3072 +
  // 1024 = 4096).
  if (lines_.size() + kReadBackLines <= kLinesInMemory) {
    ReadBack();
  }
}

const StationLine* StationQueue::InMemory(uint64_t number) const {
  // Numbers from removed_ on map to deque indexes; with removed_ at 10 and 5 lines in memory,
  // numbers 10 to 14 resolve and 15 gives null.
  if (number < removed_ || number - removed_ >= lines_.size()) {
    return nullptr;
  }
  return &lines_[static_cast<size_t>(number - removed_)];
}

void StationQueue::ReadBack() {
  while (onDiskOnly_ > 0 && lines_.size() + kReadBackLines <= kLinesInMemory) {
    const size_t count = std::min(onDiskOnly_, kReadBackLines);
    std::vector<StationLine> lines = journal_->ReadBack(count);
    for (size_t i = 0; i < count; ++i) {
      // A time is taken for each of count lines even when the journal returns fewer, so the runs
      // stay aligned with the disk-only lines that remain.
      const TDateTime queuedAt = TakeDiskOnlyTime();
      if (i < lines.size()) {
        lines_.push_back(std::move(lines[i]));
        queuedAt_.push_back(queuedAt);
      }
    }
    onDiskOnly_ -= count;
  }
}

void StationQueue::NoteDiskOnlyTime(TDateTime queuedAt) {
  if (!diskOnlyTimes_.empty()) {
    TimeRun& last = diskOnlyTimes_.back();
    // A run grows while it has fewer than 64 lines or the line comes within 1000 ms of its start;
    // a 65th line at 1500 ms after the start opens a new run.
    if (last.lines < kMinRunLines || queuedAt.ms - last.queuedAt.ms < kRunMs) {
      ++last.lines;
      return;
    }
  }
  diskOnlyTimes_.push_back({queuedAt, 1});
}

TDateTime StationQueue::TakeDiskOnlyTime() {
  if (diskOnlyTimes_.empty()) {
    return TDateTime{};
  }
  TimeRun& first = diskOnlyTimes_.front();
  const TDateTime queuedAt = first.queuedAt;
  if (--first.lines == 0) {
    diskOnlyTimes_.pop_front();
  }
  return queuedAt;
}

size_t UnsentLineCount(const StationQueue& queue) {
  if (queue.size() == 1 && IsHeartbeat(queue.front())) {
    return 0;
  }
  return queue.size();
}

std::string KeptLinesNote(size_t count) {
  return fmt::format(
      "There are {} unsent messages of the last run in Internal Buffer; they are "
      "sent first.",
      count);
}

std::string UnsentLinesNote(size_t count) {
  return fmt::format(
      "There are {} unsent messages in Internal Buffer.\r\nUnsent messages are kept for the next "
      "start.\r\n",
      count);
}

}  // namespace talvero
