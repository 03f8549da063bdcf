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

#include "base/clock.hpp"
#include "base/logger.hpp"
#include "base/repeated_failure.hpp"
#include "base/timer.hpp"
#include "engine/durable_answer.hpp"
#include "engine/unit_database.hpp"
#include "engine/unit_record.hpp"
#include "station/line_journal.hpp"
#include "station/station_line.hpp"
#include "store/node_lease.hpp"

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

// Who opens the store: the receiver whose rows it reads and writes, and the
// node of the pair (empty: a receiver alone, always the one that writes).
struct StoreIdentity {
  int receiver = 0;
  std::string node;
};

// What the store holds once it is open.
struct StoreOpened {
  size_t waiting = 0;  // lines waiting for the monitoring software
  // The unit records as a version-2 image of Talvero.db.
  std::vector<uint8_t> units;
  size_t importedLines = 0;
  size_t importedUnits = 0;
  bool unitsImported = false;
  std::string where;       // "database NAME at HOST:PORT"
  uint64_t unitsUpTo = 0;  // the number of the last unit change in the store
  // The node that last wrote each unit's record, where one did.
  std::vector<std::pair<uint16_t, std::string>> heardBy;
};

// The station journal and the unit records in PostgreSQL (--store), in place
// of Talvero_station.jnl and Talvero.db, shared by the receivers of a pair.
//
//   event thread                       store thread (libpq)
//   Added / Removed / RecordChanged
//     -> pending writes
//   Commit (end of the loop turn,  ->  BEGIN; numbers; lines in; lines out;
//   or the poll)                       units; what others wrote; COMMIT
//   batch settled: Ack or Nack     <-  committed, or failed
//   lines fed to the queue         <-  the waiting lines, in their order
//   "lost": batches settle at once  ->  reconnect every few seconds
//   "back": pending writes commit  <-  connected, tables checked
//
// The writes of a loop turn go in one transaction, and the frames whose lines
// they hold are answered once it has committed (LineKept::sync): with the
// database down, at once, with a Nack. Nothing is dropped meanwhile: writes
// that failed stay pending and go with the next commit, so the lines whose
// units got a Nack are in the store too once it is back. Only one
// transaction is in flight; the writes that come meanwhile wait for the next,
// which groups them as the load grows.
//
// A line added goes to the store only. The receiver that writes to the
// monitoring software (the active one) is fed the waiting lines from the
// store in the order they committed, its own and its partner's alike, at
// most kFedLines ahead of its queue; so each unit's lines keep their order
// whichever receiver took them, and memory stays bounded however many wait.
// The unit records the other node changes are fed to both.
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
  using Record = std::array<uint8_t, kUnitRecordSize>;
  static constexpr std::chrono::milliseconds kRetryPeriod{2000};
  static constexpr std::chrono::milliseconds kCommitDeadline{5000};
  // How often the active node asks for lines its partner added, and both for
  // the unit records the other changed.
  static constexpr std::chrono::milliseconds kPollPeriod{250};
  static constexpr size_t kFedLines = 4096;

  PgStore(std::string conninfo, Logger& log, Post post, TimerFactory& timers, const Clock& clock);
  ~PgStore() override;
  PgStore(const PgStore&) = delete;
  PgStore& operator=(const PgStore&) = delete;

  // Connects, makes or upgrades the tables, takes over what the home holds
  // and reads the unit records, all in the store's thread; tries again every
  // kRetryPeriod until it works. Each failure goes to failed, the store's
  // content to opened, both on the event thread. A receiver alone is active
  // from then on; a node of a pair renews the lease from then on and learns
  // its role from the first renewal.
  void Open(HomeImport import, StoreIdentity identity,
            std::function<void(const std::string&)> failed,
            std::function<void(StoreOpened)> opened);
  bool IsOpen() const { return opened_; }
  // This receiver writes to the monitoring software (and supervises units).
  bool Active() const { return active_; }
  bool InPair() const { return lease_ != nullptr; }
  const std::string& Node() const { return identity_.node; }
  // A renewal of the lease has come back.
  bool RoleKnown() const { return lease_ && lease_->Known(); }
  // The node holding the lease, as the last renewal saw it.
  const std::string& Holder() const { return holder_; }
  // The node of the pair that last wrote the unit's record (heard it);
  // empty when none did.
  const std::string& HeardBy(uint16_t unit) const;
  // The nodes of the pair as the last renewal saw them.
  const std::vector<NodeSeen>& Nodes() const { return nodes_; }
  // Lines were fed: the queue takes them (ReadBack).
  void SetLinesFed(std::function<void()> fed) { linesFed_ = std::move(fed); }
  // This receiver's role changed; also told once when the first renewal came back.
  void SetRoleChanged(std::function<void(const RoleChange&)> changed) {
    roleChanged_ = std::move(changed);
  }
  // A unit's record as the other node of the pair wrote it.
  void SetPeerRecord(std::function<void(uint16_t, const Record&)> record) {
    peerRecord_ = std::move(record);
  }

  bool Feeds() const override { return true; }
  bool Refusing() const override { return !opened_ || !reachable_; }
  LineKept Added(std::string_view line) override { return Add(line); }
  LineKept AddedOnDiskOnly(std::string_view line) override { return Add(line); }
  std::vector<StationLine> ReadBack(size_t count) override;
  size_t LinesOnDiskOnly() const override { return fed_.size(); }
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
  // One transaction's writes.
  struct Writes {
    std::vector<StationLine> inserts;  // numbered in the transaction
    std::vector<uint64_t> deletes;
    std::map<uint16_t, Record> units;
    bool Empty() const { return inserts.empty() && deletes.empty() && units.empty(); }
  };
  // What a transaction also reads: the lines after a number, the unit
  // records the other node changed after a number.
  struct Asks {
    std::optional<uint64_t> linesAfter;
    size_t lineLimit = 0;
    std::optional<uint64_t> unitsAfter;
  };
  struct PeerUnit {
    uint16_t unit = 0;
    Record record{};
    std::string node;
  };
  struct Read {
    std::vector<std::pair<uint64_t, StationLine>> lines;
    std::vector<PeerUnit> units;
    uint64_t unitsUpTo = 0;
  };

  // Store thread.
  void RunWorker();
  void Submit(std::function<void()> job);
  // Waits for the time or the stop; false once stopping.
  bool Pause(std::chrono::milliseconds span);
  void Connect();
  StoreOpened OpenOnce(const HomeImport& import);
  Read WriteOnce(const Writes& writes, const Asks& asks);
  LeaseReading RenewOnce();
  void Reconnect();

  // Event thread.
  LineKept Add(std::string_view line);
  void MarkDirty();
  void TakeOpened(StoreOpened& opened);
  void Committed(Writes writes, Read read, uint64_t feedTerm, std::shared_ptr<SyncBatch> batch,
                 const std::string& failure);
  void CommitOverdue();
  void Lost(const std::string& failure);
  void Back();
  void SayBack();
  // Sends what waits and what is asked for, unless a transaction is in flight.
  void Send() noexcept;
  void Poll();
  void Renew();
  void Renewed(LeaseReading reading, int64_t startedMs);
  void RoleIs(std::optional<RoleChange> change);
  void NoteHeardBy(uint16_t unit, const std::string& node);
  // Runs on the event thread, unless the store is gone by then.
  void ToLoop(std::function<void()> then);

  const std::string conninfo_;
  Logger& log_;
  const Post post_;
  const Clock& clock_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Set once Open is called; read by the store thread only after that.
  StoreIdentity identity_;
  const std::string instance_;  // this process, in the lease and node rows

  // Event thread.
  bool opened_ = false;
  bool active_ = false;
  // Changes with every change of role: a read asked for before it is dropped.
  uint64_t feedTerm_ = 0;
  uint64_t fedUpTo_ = 0;    // the number of the last line fed
  uint64_t unitsUpTo_ = 0;  // the number of the last unit change of the other node taken
  // The numbers of the lines the queue holds in memory, oldest first.
  std::deque<uint64_t> held_;
  // Lines fed and not yet taken by the queue.
  std::deque<std::pair<uint64_t, StationLine>> fed_;
  Writes pending_;
  std::shared_ptr<SyncBatch> batch_;  // of the pending writes, made by the first line
  bool dirty_ = false;
  bool inFlight_ = false;
  bool reachable_ = true;
  bool lost_ = false;  // told "lost", not yet "back"
  std::chrono::steady_clock::time_point lostAt_;
  std::shared_ptr<SyncBatch> inFlightBatch_;
  std::unique_ptr<Timer> deadline_;  // of the commit in flight
  std::unique_ptr<Timer> poll_;
  std::function<void()> commitRequest_;
  std::function<void()> linesFed_;
  std::function<void(const RoleChange&)> roleChanged_;
  std::function<void(uint16_t, const Record&)> peerRecord_;
  RepeatedFailure failures_;
  // A node of a pair.
  std::unique_ptr<NodeLease> lease_;
  std::unique_ptr<Timer> renew_;
  std::unique_ptr<Timer> fence_;
  bool renewInFlight_ = false;
  std::vector<NodeSeen> nodes_;
  // Per unit an index into heardByNames_, whose first entry is "".
  std::vector<uint8_t> heardBy_ = std::vector<uint8_t>(kUnitCount, 0);
  std::vector<std::string> heardByNames_{std::string()};
  std::string holder_;
  RepeatedFailure renewFailures_;

  // Store thread; the queue of jobs is shared under mutex_.
  std::unique_ptr<PgConnection> connection_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace talvero
