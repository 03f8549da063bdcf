#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/date_time.hpp"
#include "engine/durable_answer.hpp"
#include "station/line_journal.hpp"
#include "station/station_line.hpp"

namespace talvero {

// The "Internal Buffer": lines waiting for the monitoring software's answer,
// oldest first. Only an answer removes the head. With a journal, at most
// kLinesInMemory lines are held in memory: in a long outage the lines behind
// them wait in the journal alone and are read back in order as the queue
// drains, so memory stays bounded however many lines wait.
class StationQueue {
 public:
  static constexpr size_t kLinesInMemory = 4096;
  // Read back from the journal at a time, once the lines in memory are this
  // many fewer than kLinesInMemory.
  static constexpr size_t kReadBackLines = 1024;

  using const_iterator = std::deque<StationLine>::const_iterator;

  StationQueue() = default;
  // The lines, in memory, as queued at time zero.
  StationQueue(std::initializer_list<StationLine> lines);
  StationQueue(const StationQueue&) = default;
  StationQueue& operator=(const StationQueue&) = default;

  // Every line but the heartbeat is kept in the journal from now on.
  void SetJournal(LineJournal* journal) { journal_ = journal; }

  // Appends the line; gives what the journal made of it (kept at once for a
  // heartbeat and without a journal).
  LineKept Push(StationLine line, TDateTime queuedAt);
  // Lines a former run left in the journal, which keeps them already: the
  // lines given, then those the journal keeps on disk only.
  void Restore(std::vector<StationLine> lines, TDateTime queuedAt);
  // The journal cannot keep lines now (LineJournal::Refusing).
  bool Refusing() const { return journal_ != nullptr && journal_->Refusing(); }
  // Forgets every line, the journal keeping them.
  void Clear();
  // Removes the head (from the journal too) and reads lines back from the
  // journal when memory holds few.
  void PopFront();
  // Has the journal write every waiting line afresh and durably (see
  // LineJournal::KeepAgain). Kept without a journal: there is nothing to keep.
  LineKept KeepAgain() {
    return journal_ == nullptr ? LineKept{true, nullptr} : journal_->KeepAgain();
  }

  // Every waiting line, also those on disk only.
  size_t size() const { return lines_.size() + onDiskOnly_; }
  bool empty() const { return size() == 0; }
  const StationLine& front() const { return lines_.front(); }
  // When the head was queued; a line read back from the journal has the time
  // of the oldest line queued with it within about a second (or 64 lines).
  TDateTime FrontQueuedAt() const { return queuedAt_.front(); }
  // The lines held in memory, oldest first: all of them while none wait on
  // disk only.
  const_iterator begin() const { return lines_.begin(); }
  const_iterator end() const { return lines_.end(); }
  size_t LinesInMemory() const { return lines_.size(); }

  // Lines are numbered in queue order from 0, as they are queued: the number
  // the next line gets. A line lost on its way back from the journal shifts
  // the numbers of those behind it by one.
  uint64_t NextNumber() const { return removed_ + size(); }
  // The line of that number while it waits in memory; null once it has been
  // removed, and while it waits on disk only.
  const StationLine* InMemory(uint64_t number) const;

 private:
  // Lines on disk only that were queued close together share one time.
  struct TimeRun {
    TDateTime queuedAt;
    size_t lines;
  };

  void ReadBack();
  void NoteDiskOnlyTime(TDateTime queuedAt);
  TDateTime TakeDiskOnlyTime();

  LineJournal* journal_ = nullptr;
  std::deque<StationLine> lines_;
  std::deque<TDateTime> queuedAt_;  // beside lines_, line by line
  size_t onDiskOnly_ = 0;
  uint64_t removed_ = 0;
  std::deque<TimeRun> diskOnlyTimes_;
};

// Lines that would be lost at shutdown; a lone heartbeat does not count.
size_t UnsentLineCount(const StationQueue& queue);

// What the service host logs when it stops with unsent lines.
std::string UnsentLinesNote(size_t count);
// What is logged when a start finds lines of the last run in the journal.
std::string KeptLinesNote(size_t count);

}  // namespace talvero
