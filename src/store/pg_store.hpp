#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/logger.hpp"
#include "base/repeated_failure.hpp"
#include "base/timer.hpp"
#include "engine/durable_answer.hpp"
#include "engine/unit_database.hpp"
#include "engine/unit_record.hpp"
#include "station/line_journal.hpp"
#include "station/station_line.hpp"

namespace talvero {

class PgConnection;

// What a start with a store takes over from the home folder: the lines
// Talvero_station.jnl keeps, every time there are some (the file is set aside
// once they are in the store), and the records of Talvero.db, once per store.
struct HomeImport {
  std::vector<StationLine> lines;
  // Talvero.db as a version-2 image, when the home has one.
  std::optional<std::vector<uint8_t>> units;
};

// What the store holds once it is open.
struct StoreOpened {
  // The oldest waiting lines, for the queue's memory; the store keeps the
  // rest alone (LinesOnDiskOnly).
  std::vector<StationLine> lines;
  size_t waiting = 0;  // every waiting line
  // The unit records as a version-2 image of Talvero.db.
  std::vector<uint8_t> units;
  size_t importedLines = 0;
  size_t importedUnits = 0;
  bool unitsImported = false;
  std::string where;  // "database NAME at HOST:PORT"
};

// The station journal and the unit records in PostgreSQL (--store), in place
// of Talvero_station.jnl and Talvero.db.
//
//   event thread                       store thread (libpq)
//   Added / Removed / RecordChanged
//     -> pending writes
//   Commit (end of the loop turn)  ->  BEGIN; lines in; lines out; units; COMMIT
//   batch settled: Ack or Nack     <-  committed, or failed
//   "lost": batches settle at once  ->  reconnect every few seconds
//   "back": pending writes commit  <-  connected, tables checked
//
// The writes of a loop turn go in one transaction, and the frames whose lines
// they hold are answered once it has committed (LineKept::sync): with the
// database down, at once, with a Nack. Nothing is dropped meanwhile: writes
// that failed stay pending and go with the next commit (inserts and deletes
// are idempotent), so the lines whose units got a Nack are in the store too
// once it is back. Only one commit is in flight; the writes that come
// meanwhile wait for the next, which groups them as the load grows.
//
// The lines the queue does not hold in memory are kept here in memory as
// well: only the database is slow to read, not this process's memory.
//
// A commit that has not come back within kCommitDeadline (a network cut that
// drops packets, a database that hangs) counts as lost: its alarms get a
// Nack then, and its writes still count once it does come back.
//
// Every public member runs on the event thread; libpq runs on the store's
// own thread, which hands its results back through post.
class PgStore final : public LineJournal, public UnitRecordStore {
 public:
  using Post = std::function<void(std::function<void()>)>;
  static constexpr std::chrono::milliseconds kRetryPeriod{2000};
  static constexpr std::chrono::milliseconds kCommitDeadline{5000};

  PgStore(std::string conninfo, Logger& log, Post post, TimerFactory& timers);
  ~PgStore() override;
  PgStore(const PgStore&) = delete;
  PgStore& operator=(const PgStore&) = delete;

  // Connects, makes or upgrades the tables, takes over what the home holds
  // and reads what waits, all in the store's thread; tries again every
  // kRetryPeriod until it works. Each failure goes to failed, the store's
  // content to opened (the oldest inMemory lines of it in memory), both on
  // the event thread.
  void Open(HomeImport import, size_t inMemory, std::function<void(const std::string&)> failed,
            std::function<void(StoreOpened)> opened);
  bool IsOpen() const { return opened_; }

  LineKept Added(std::string_view line) override;
  LineKept AddedOnDiskOnly(std::string_view line) override;
  std::vector<StationLine> ReadBack(size_t count) override;
  size_t LinesOnDiskOnly() const override { return diskOnly_.size(); }
  void Removed() override;
  // Every waiting line the store does not hold yet goes with the next commit.
  LineKept KeepAgain() override;

  void RecordChanged(uint16_t unit, UnitRecordView record) override;

  // Hands the pending writes to the store's thread as one transaction, unless
  // one is in flight (then they go when it is back). Never throws.
  void Commit() noexcept;
  // Writes wait for a commit.
  bool CommitPending() const { return dirty_; }
  // Called once each time writes wait for a commit.
  void SetCommitRequest(std::function<void()> request) { commitRequest_ = std::move(request); }
  // False from a failed commit until the store is back.
  bool Reachable() const { return reachable_; }

 private:
  using Record = std::array<uint8_t, kUnitRecordSize>;
  // One transaction's writes.
  struct Writes {
    std::map<uint64_t, StationLine> inserts;
    std::vector<uint64_t> deletes;
    std::map<uint16_t, Record> units;
    bool Empty() const { return inserts.empty() && deletes.empty() && units.empty(); }
  };

  // Store thread.
  void RunWorker();
  void Submit(std::function<void()> job);
  // Waits for the time or the stop; false once stopping.
  bool Pause(std::chrono::milliseconds span);
  void Connect();
  StoreOpened OpenOnce(const HomeImport& import);
  void WriteOnce(const Writes& writes);
  void Reconnect();

  // Event thread.
  LineKept Add(std::string_view line, bool onDiskOnly);
  void MarkDirty();
  void TakeOpened(StoreOpened& opened, size_t inMemory);
  void Committed(Writes writes, std::shared_ptr<SyncBatch> batch, const std::string& failure);
  void CommitOverdue();
  void Lost(const std::string& failure);
  void Back();
  void SayBack();
  // Runs on the event thread, unless the store is gone by then.
  void ToLoop(std::function<void()> then);

  const std::string conninfo_;
  Logger& log_;
  const Post post_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // Event thread.
  bool opened_ = false;
  uint64_t nextId_ = 1;
  // The ids of the lines the queue holds in memory, oldest first; 0 for a
  // line that came before the store was open, which it does not keep.
  std::deque<uint64_t> held_;
  std::deque<std::pair<uint64_t, StationLine>> diskOnly_;
  Writes pending_;
  std::shared_ptr<SyncBatch> batch_;  // of the pending writes, made by the first line
  bool dirty_ = false;
  bool inFlight_ = false;
  bool reachable_ = true;
  bool lost_ = false;  // told "lost", not yet "back"
  std::chrono::steady_clock::time_point lostAt_;
  std::shared_ptr<SyncBatch> inFlightBatch_;
  std::unique_ptr<Timer> deadline_;  // of the commit in flight
  std::function<void()> commitRequest_;
  RepeatedFailure failures_;

  // Store thread; the queue of jobs is shared under mutex_.
  std::unique_ptr<PgConnection> connection_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace talvero
