#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/logger.hpp"
#include "base/repeated_failure.hpp"
#include "engine/durable_answer.hpp"
#include "station/line_journal.hpp"
#include "station/station_line.hpp"

namespace talvero {

// In the home folder, beside Talvero.db.
inline constexpr std::string_view kStationJournalFileName = "Talvero_station.jnl";

// The station journal file in the home folder. Every added line is written at
// once; Sync makes the writes durable, and the host calls it before the
// answers of a loop turn leave, so one sync covers all lines of the turn. The
// lines written since the last sync wait for the next (LineKept::sync): their
// frames are acknowledged only when it succeeds. A line whose write failed
// stays in memory and is written again with the next compaction; its frame is
// not acknowledged.
//
// The journal holds in memory only the lines its queue holds too; lines
// added on disk only are read back from the file when asked for, so a long
// outage costs disk, not memory. Compaction and the start-up's replay go
// through the file a block at a time.
//
// Not thread-safe: runs on the host's event thread.
class StationJournal final : public LineJournal {
 public:
  // Removal records past which the file is written afresh with the waiting lines.
  static constexpr size_t kCompactAfter = 4096;

  StationJournal(std::filesystem::path path, Logger& log);
  ~StationJournal() override;
  StationJournal(const StationJournal&) = delete;
  StationJournal& operator=(const StationJournal&) = delete;

  // Reads the journal a former run left, writes the file afresh with the lines
  // still waiting and gives the oldest of them, at most inMemory; the rest
  // stay on disk only (LinesOnDiskOnly). A damaged journal is copied aside
  // first and reported with LogErr: what was unreadable and how many lines
  // came back. Never throws: a journal that cannot be read gives no lines.
  std::vector<StationLine> Replay(size_t inMemory = std::numeric_limits<size_t>::max());

  LineKept Added(std::string_view line) override;
  LineKept AddedOnDiskOnly(std::string_view line) override;
  std::vector<StationLine> ReadBack(size_t count) override;
  size_t LinesOnDiskOnly() const override { return nextId_ - readId_; }
  void Removed() override;
  // A compaction, which syncs the fresh file before it takes the old one's place.
  LineKept KeepAgain() override;

  // Makes every write so far durable; throws when the disk refuses, and the
  // lines written since the last sync then count as not kept.
  void Sync();
  // Lines written since the last sync wait for it.
  bool SyncPending() const { return dirty_; }
  bool Dirty() const { return dirty_; }
  // Called once each time the journal gets writes that are not yet durable.
  void SetSyncRequest(std::function<void()> request) { syncRequest_ = std::move(request); }

 private:
  struct Entry {
    uint64_t id;
    StationLine line;
    bool written;
  };

  // A line just written, or not: what its frame may be told.
  LineKept Kept(bool written);
  void OpenForAppend();
  // Writes the file anew with the waiting lines: beside it, synced, renamed.
  void Rewrite();
  // Rewrite once the removal records are many; a failed one is tried again
  // only after as many removals once more.
  void Compact();
  // The lines on disk only from readId_ on, in order, count of them, each
  // handed to take(id, line); the file is read from walk.endAt. walk tells
  // how many ids it went through and where their records end, also when a
  // read throws. A line that is not in the file (damaged) is left out and
  // counted in lost.
  struct DiskWalk {
    uint64_t ids = 0;
    uint64_t endAt = 0;
    size_t lost = 0;
  };
  void WalkDiskOnly(DiskWalk& walk, uint64_t count,
                    const std::function<void(uint64_t id, std::string_view line)>& take);
  void WriteAll(std::string_view bytes);
  void MarkDirty();
  size_t Waiting() const { return held_.size() + LinesOnDiskOnly(); }

  const std::filesystem::path path_;
  Logger& log_;
  int fd_ = -1;
  // The lines the queue holds in memory too, oldest first.
  std::deque<Entry> held_;
  // The lines on disk only have the ids readId_ up to nextId_: their records
  // lie in the file from readOffset_ on, those whose write failed in unwritten_.
  uint64_t readId_ = 1;
  uint64_t readOffset_ = 0;
  std::map<uint64_t, StationLine> unwritten_;
  uint64_t nextId_ = 1;
  size_t removedRecords_ = 0;
  size_t nextCompactAt_ = 0;  // removal records before which none is tried after a failure
  bool dirty_ = false;
  // The writes since the last sync; made when the first of them is written.
  std::shared_ptr<SyncBatch> batch_;
  std::function<void()> syncRequest_;
  // A lasting failure is reported once per cause, with a count of its repeats.
  RepeatedFailure writes_;
  RepeatedFailure compaction_;
};

}  // namespace talvero
