/*
 * Keeps the station lines and unit records of a receiver in PostgreSQL, shared by the two
 * receivers of a pair that take turns through a lease. The event thread gathers lines, deletions
 * and unit records in pending_ under one SyncBatch. Send hands these, with reads, to the single
 * worker thread, which runs WriteOnce as one transaction; Committed takes the outcome back on the
 * event thread through ToLoop. One commit is in flight at a time. Lease renewals run on the same
 * worker and feed NodeLease, whose role decides whether lines are read back into fed_. A failure
 * marks the store lost and queues Reconnect.
 */
#include "store/pg_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <random>

#include "base/guard.hpp"
#include "base/runtime_metrics.hpp"
#include "store/pg_connection.hpp"
#include "store/store_schema.hpp"

namespace talvero {
namespace {

constexpr std::string_view kProcName = "Store";
// Taken by the transaction that takes over a home's content: one receiver at a time.
constexpr std::string_view kImportLock = "SELECT pg_advisory_xact_lock(1952541815)";

// Numbers for a transaction's lines and unit changes; the row stays locked
// until the commit, so numbers commit in their order.
constexpr std::string_view kTakeNumbers =
    "UPDATE talvero_receiver SET next_number = next_number + $2 WHERE receiver = $1 "
    "RETURNING next_number - $2";
// Rows come from two parallel arrays, ids and lines, so one statement inserts a whole batch.
constexpr std::string_view kInsertLines =
    "INSERT INTO talvero_station_line (receiver, id, line, node) "
    "SELECT $1, id, line, $4 FROM unnest($2::bigint[], $3::text[]) AS t(id, line)";
constexpr std::string_view kDeleteLines =
    "DELETE FROM talvero_station_line WHERE receiver = $1 AND id = ANY($2::bigint[])";
// A unit already stored takes the new record, the writing node and this commit's change number.
constexpr std::string_view kUpsertUnits =
    "INSERT INTO talvero_unit (receiver, unit, record, heard_by, change) "
    "SELECT $1, unit, record, $4, $5 FROM unnest($2::integer[], $3::bytea[]) AS t(unit, record) "
    "ON CONFLICT (receiver, unit) DO UPDATE SET record = EXCLUDED.record, "
    "heard_by = EXCLUDED.heard_by, change = EXCLUDED.change";
// Reads in id order from just after the last id read, at most $3 rows.
constexpr std::string_view kLinesAfter =
    "SELECT id, line FROM talvero_station_line WHERE receiver = $1 AND id > $2 ORDER BY id "
    "LIMIT $3";
// Returns only the records another node wrote after the last change seen.
constexpr std::string_view kUnitsAfter =
    "SELECT unit, record, change, heard_by FROM talvero_unit "
    "WHERE receiver = $1 AND change > $2 AND heard_by <> $3 ORDER BY change";

// The lease: the row locked, then taken or renewed when it is this process's,
// has expired, or expires further ahead than a receiver ever sets it.
constexpr std::string_view kNodeSeen =
    "INSERT INTO talvero_node (receiver, node, instance, seen_at) VALUES ($1, $2, $3, now()) "
    "ON CONFLICT (receiver, node) DO UPDATE SET instance = EXCLUDED.instance, "
    "seen_at = EXCLUDED.seen_at";
// Creates the lease row once, already expired, so the first renewal of any node can take it.
constexpr std::string_view kLeaseRow =
    "INSERT INTO talvero_lease (receiver, holder, instance, expires_at, since) "
    "VALUES ($1, '', '', '-infinity', now()) ON CONFLICT (receiver) DO NOTHING";
// The columns are holder, instance, whether the lease has expired, whether the expiry lies more
// than twice the lease time ahead, and the seconds since it was taken. FOR UPDATE makes the other
// node's renewal wait until this transaction ends.
constexpr std::string_view kLeaseNow =
    "SELECT holder, instance, expires_at < now(), "
    "expires_at > now() + 2 * $2::integer * interval '1 millisecond', "
    "extract(epoch FROM now() - since) FROM talvero_lease WHERE receiver = $1 FOR UPDATE";
// since stays when the same instance renews and restarts when another instance takes the lease.
constexpr std::string_view kTakeLease =
    "UPDATE talvero_lease SET holder = $2, "
    "since = CASE WHEN instance = $3 THEN since ELSE now() END, instance = $3, "
    "expires_at = now() + $4::integer * interval '1 millisecond' WHERE receiver = $1";
// Gives seen_at as whole Unix seconds and the silence in seconds, both by the database's clock.
constexpr std::string_view kNodes =
    "SELECT node, extract(epoch FROM seen_at)::bigint, extract(epoch FROM now() - seen_at) "
    "FROM talvero_node WHERE receiver = $1 ORDER BY node";

// Two 32-bit draws give 16 hex digits, new for each store object, which RenewOnce compares with
// the lease row's instance.
std::string NewInstance() {
  std::random_device random;
  return fmt::format("{:08x}{:08x}", random(), random());
}

std::string RecordText(const uint8_t* record) {
  return ByteaText(std::string_view(reinterpret_cast<const char*>(record), kUnitRecordSize));
}

}  // namespace

// Only Open starts renew_ and fence_; fence_ feeds NodeLease::Tick with the monotonic clock.
PgStore::PgStore(std::string conninfo, Logger& log, Post post, TimerFactory& timers,
                 const Clock& clock)
    : conninfo_(std::move(conninfo)),
      log_(log),
      post_(std::move(post)),
      clock_(clock),
      instance_(NewInstance()),
      deadline_(timers.MakeTimer(TimerKind::OneShot, [this] { CommitOverdue(); })),
      poll_(timers.MakeTimer(TimerKind::Periodic, [this] { Poll(); })),
      failures_(log, std::string(kProcName)),
      renew_(timers.MakeTimer(TimerKind::Periodic, [this] { Renew(); })),
      fence_(timers.MakeTimer(TimerKind::Periodic,
                              [this] { RoleIs(lease_->Tick(clock_.MonotonicMs())); })),
      renewFailures_(log, "StoreLease"),
      thread_([this] { RunWorker(); }) {
  Metrics().storeInUse = true;
  Metrics().storeReachable = false;
}

PgStore::~PgStore() {
  // Timers stop first, so no callback starts a commit or renewal during shutdown.
  deadline_.reset();
  poll_.reset();
  renew_.reset();
  fence_.reset();
  // An orderly stop commits what is pending, once: a unit record changed
  // just before must not be lost. The jobs queued run to their end; the
  // tries that wait between attempts give up.
  if (opened_ && reachable_ && !pending_.Empty()) {
    Submit([this, writes = std::exchange(pending_, {})] {
      try {
        WriteOnce(writes, Asks{});
      } catch (const std::exception&) {
        // The process ends: nobody is left to tell, and nothing acknowledged waits on it.
      }
    });
  }
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The worker runs every job queued before it exits, and Pause returns false from now on, so the
  // retry loops end.
  wake_.notify_all();
  thread_.join();
  // Releasing alive_ makes every callback posted through ToLoop that has not yet run a no-op.
  alive_.reset();
  // Whatever had not come back by now is not known to be kept.
  for (const auto& batch : {std::move(inFlightBatch_), std::move(batch_)}) {
    if (batch) {
      batch->Settle(false);
    }
  }
}

// Store thread.

void PgStore::RunWorker() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      // Exits only when stopping with no jobs left, so jobs queued before the stop still run.
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) {
        break;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
  // The connection is closed on the worker thread, the only thread that uses it.
  connection_.reset();
}

void PgStore::Submit(std::function<void()> job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

bool PgStore::Pause(std::chrono::milliseconds span) {
  std::unique_lock lock(mutex_);
  // True when the whole span passed, and false as soon as a stop is asked.
  return !wake_.wait_for(lock, span, [&] { return stopping_; });
}

void PgStore::Connect() {
  // A usable connection is kept; a broken one is closed before a new one is made, and that throws
  // StoreError on failure.
  if (!connection_ || !connection_->Usable()) {
    connection_.reset();
    connection_ = std::make_unique<PgConnection>(conninfo_);
  }
}

StoreOpened PgStore::OpenOnce(const HomeImport& import) {
  Connect();
  const std::string receiver = std::to_string(identity_.receiver);
  PrepareStoreSchema(*connection_, identity_.receiver);
  StoreOpened opened;
  PgConnection& db = *connection_;
  PgTransaction transaction(db);
  // The lock ends with the transaction, so the second receiver to open sees what the first one
  // imported.
  db.Exec(std::string(kImportLock));
  // Numbers go on from whatever the receiver's rows hold already.
  db.Exec(
      "INSERT INTO talvero_receiver (receiver, next_number) SELECT $1, 1 + greatest("
      "(SELECT coalesce(max(id), 0) FROM talvero_station_line WHERE receiver = $1), "
      "(SELECT coalesce(max(change), 0) FROM talvero_unit WHERE receiver = $1)) "
      "ON CONFLICT (receiver) DO NOTHING",
      {receiver});
  if (!import.lines.empty()) {
    // Behind what waits in the store already, in their order.
    const PgResult numbers =
        db.Exec(std::string(kTakeNumbers), {receiver, std::to_string(import.lines.size())});
    // Imported lines take numbers from the receiver row: with next_number at 100 and 3 lines, they
    // get ids 100 to 102 and the row moves to 103.
    const uint64_t first = std::stoull(numbers.Text(0, 0));
    std::vector<std::string> ids;
    std::vector<std::string> lines;
    for (size_t i = 0; i < import.lines.size(); ++i) {
      ids.push_back(std::to_string(first + i));
      lines.push_back(import.lines[i]);
    }
    db.Exec(std::string(kInsertLines),
            {receiver, ArrayLiteral(ids), ArrayLiteral(lines), identity_.node});
    opened.importedLines = import.lines.size();
  }
  // The import row lets the home file's units go in once per receiver, whichever node opens first.
  if (import.units &&
      db.Exec("SELECT 1 FROM talvero_import WHERE receiver = $1 AND what = 'units'", {receiver})
              .Rows() == 0) {
    std::vector<std::string> units;
    std::vector<std::string> records;
    const std::vector<uint8_t>& image = *import.units;
    // Records lie back to back, with unit n starting at n * kUnitRecordSize; only those in use are
    // sent.
    for (size_t unit = 0; unit * kUnitRecordSize < image.size(); ++unit) {
      const uint8_t* record = image.data() + unit * kUnitRecordSize;
      if (RecordInUse(UnitRecordView(record, kUnitRecordSize))) {
        units.push_back(std::to_string(unit));
        records.push_back(RecordText(record));
      }
    }
    // A unit the store knows already (from the other receiver) keeps its record.
    const PgResult added = db.Exec(
        "WITH added AS (INSERT INTO talvero_unit (receiver, unit, record) "
        "SELECT $1, unit, record FROM unnest($2::integer[], $3::bytea[]) AS t(unit, record) "
        "ON CONFLICT (receiver, unit) DO NOTHING RETURNING 1) SELECT count(*) FROM added",
        {receiver, ArrayLiteral(units), ArrayLiteral(records)});
    opened.importedUnits = std::stoull(added.Text(0, 0));
    opened.unitsImported = true;
    db.Exec("INSERT INTO talvero_import (receiver, what, detail) VALUES ($1, 'units', $2)",
            {receiver, fmt::format("{} unit record(s) of Talvero.db", opened.importedUnits)});
  }
  const PgResult waiting =
      db.Exec("SELECT count(*) FROM talvero_station_line WHERE receiver = $1", {receiver});
  const PgResult units =
      db.Exec("SELECT unit, record, change, heard_by FROM talvero_unit WHERE receiver = $1",
              {receiver});
  transaction.Commit();

  opened.waiting = std::stoull(waiting.Text(0, 0));
  // Units without a row stay all zero in the image.
  opened.units.assign(kVersion2FileSize, 0);
  for (int row = 0; row < units.Rows(); ++row) {
    const unsigned long unit = std::stoul(units.Text(row, 0));
    const std::string record = ByteaBytes(units.Text(row, 1));
    // A row outside the unit range or of the wrong size fails the whole open rather than writing
    // past the image.
    if (unit >= kUnitCount || record.size() != kUnitRecordSize) {
      throw StoreError(
          fmt::format("talvero_unit holds a record of {} bytes for unit {}", record.size(), unit));
    }
    std::copy(record.begin(), record.end(), opened.units.begin() + unit * kUnitRecordSize);
    // unitsUpTo becomes the highest change seen; later polls for peer records start from it.
    opened.unitsUpTo = std::max<uint64_t>(opened.unitsUpTo, std::stoull(units.Text(row, 2)));
    // Only non-empty heard_by values are noted.
    if (std::string node = units.Text(row, 3); !node.empty()) {
      opened.heardBy.emplace_back(static_cast<uint16_t>(unit), std::move(node));
    }
  }
  opened.where = db.Where();
  return opened;
}

PgStore::Read PgStore::WriteOnce(const Writes& writes, const Asks& asks) {
  // Never connects by itself: a broken connection is left to Reconnect, so the commit fails at
  // once.
  if (!connection_ || !connection_->Usable()) {
    throw StoreError("not connected");
  }
  PgConnection& db = *connection_;
  const std::string receiver = std::to_string(identity_.receiver);
  PgTransaction transaction(db);
  if (!writes.inserts.empty() || !writes.units.empty()) {
    // One number goes to each line and one is shared by all unit records of the commit: with first
    // at 100 and 3 lines, ids are 100 to 102 and the change is 103.
    const size_t count = writes.inserts.size() + (writes.units.empty() ? 0 : 1);
    const PgResult numbers = db.Exec(std::string(kTakeNumbers), {receiver, std::to_string(count)});
    // No row means the receiver row is gone, and there would be no first number to read.
    if (numbers.Rows() != 1) {
      throw StoreError(fmt::format("talvero_receiver has no row for receiver {}", receiver));
    }
    const uint64_t first = std::stoull(numbers.Text(0, 0));
    if (!writes.inserts.empty()) {
      std::vector<std::string> ids;
      for (size_t i = 0; i < writes.inserts.size(); ++i) {
        ids.push_back(std::to_string(first + i));
      }
      db.Exec(std::string(kInsertLines),
              {receiver, ArrayLiteral(ids), ArrayLiteral(writes.inserts), identity_.node});
    }
    if (!writes.units.empty()) {
      std::vector<std::string> units;
      std::vector<std::string> records;
      for (const auto& [unit, record] : writes.units) {
        units.push_back(std::to_string(unit));
        records.push_back(RecordText(record.data()));
      }
      db.Exec(std::string(kUpsertUnits),
              {receiver, ArrayLiteral(units), ArrayLiteral(records), identity_.node,
               std::to_string(first + writes.inserts.size())});
    }
  }
  // Deletions take no numbers; they name ids that were read back earlier.
  if (!writes.deletes.empty()) {
    std::vector<std::string> ids;
    for (const uint64_t id : writes.deletes) {
      ids.push_back(std::to_string(id));
    }
    db.Exec(std::string(kDeleteLines), {receiver, ArrayLiteral(ids)});
  }
  Read read;
  if (asks.linesAfter) {
    const PgResult lines =
        db.Exec(std::string(kLinesAfter),
                {receiver, std::to_string(*asks.linesAfter), std::to_string(asks.lineLimit)});
    for (int row = 0; row < lines.Rows(); ++row) {
      read.lines.emplace_back(std::stoull(lines.Text(row, 0)), lines.Text(row, 1));
    }
  }
  if (asks.unitsAfter) {
    // Starts at the asked value, so the mark never moves back when nothing new is found.
    read.unitsUpTo = *asks.unitsAfter;
    const PgResult units = db.Exec(std::string(kUnitsAfter),
                                   {receiver, std::to_string(*asks.unitsAfter), identity_.node});
    for (int row = 0; row < units.Rows(); ++row) {
      const unsigned long unit = std::stoul(units.Text(row, 0));
      const std::string bytes = ByteaBytes(units.Text(row, 1));
      // Every row moves the mark, including one skipped below, so it is not read again.
      read.unitsUpTo = std::max<uint64_t>(read.unitsUpTo, std::stoull(units.Text(row, 2)));
      // A record a receiver did not write is left to the one that did.
      if (unit < kUnitCount && bytes.size() == kUnitRecordSize) {
        PeerUnit& peer = read.units.emplace_back();
        peer.unit = static_cast<uint16_t>(unit);
        std::copy(bytes.begin(), bytes.end(), peer.record.begin());
        peer.node = units.Text(row, 3);
      }
    }
  }
  transaction.Commit();
  return read;
}

LeaseReading PgStore::RenewOnce() {
  Connect();
  PgConnection& db = *connection_;
  const std::string receiver = std::to_string(identity_.receiver);
  const std::string leaseMs = std::to_string(NodeLease::kLeaseTime.count());
  PgTransaction transaction(db);
  // This node is recorded first, so the node list read below includes it with a fresh seen_at.
  db.Exec(std::string(kNodeSeen), {receiver, identity_.node, instance_});
  db.Exec(std::string(kLeaseRow), {receiver});
  const PgResult row = db.Exec(std::string(kLeaseNow), {receiver, leaseMs});
  LeaseReading reading;
  reading.formerHolder = row.Text(0, 0);
  const bool mine = row.Text(0, 1) == instance_;
  const bool expired = row.Text(0, 2) == "t";
  // A row far ahead counts as edited by hand only when another instance holds it, so this
  // process's own row never does.
  reading.editedByHand = !mine && row.Text(0, 3) == "t";
  reading.held = mine || expired || reading.editedByHand;
  if (reading.held) {
    db.Exec(std::string(kTakeLease), {receiver, identity_.node, instance_, leaseMs});
    reading.holder = identity_.node;
    // A lease just taken from another instance has been held for no time yet.
    reading.heldForSeconds = mine ? std::stod(row.Text(0, 4)) : 0;
  } else {
    reading.holder = reading.formerHolder;
    reading.heldForSeconds = std::stod(row.Text(0, 4));
  }
  const PgResult nodes = db.Exec(std::string(kNodes), {receiver});
  transaction.Commit();
  for (int i = 0; i < nodes.Rows(); ++i) {
    reading.nodes.push_back(
        {nodes.Text(i, 0), std::stoll(nodes.Text(i, 1)), std::stod(nodes.Text(i, 2))});
  }
  return reading;
}

void PgStore::Reconnect() {
  // The first try waits 500 ms and later ones kRetryPeriod, until a try works or the store stops.
  // The loop runs on the worker, so jobs submitted meanwhile wait behind it.
  for (std::chrono::milliseconds wait{500};; wait = kRetryPeriod) {
    if (!Pause(wait)) {
      return;
    }
    try {
      Connect();
      CheckStoreSchema(*connection_);
      ToLoop([this] { Back(); });
      return;
    } catch (const std::exception& e) {
      // Each failure drops the connection, so the next try starts afresh, and it is reported on
      // the event thread.
      connection_.reset();
      ToLoop([this, failure = std::string(e.what())] { failures_.Failed(failure); });
    }
  }
}

void PgStore::ToLoop(std::function<void()> then) {
  // The weak pointer expires once the destructor resets alive_, so work that runs after that is
  // skipped.
  post_([alive = std::weak_ptr<bool>(alive_), then = std::move(then)] {
    if (alive.lock()) {
      then();
    }
  });
}

// Event thread.

void PgStore::Open(HomeImport import, StoreIdentity identity,
                   std::function<void(const std::string&)> failed,
                   std::function<void(StoreOpened)> opened) {
  identity_ = std::move(identity);
  // Only a named node belongs to a pair; without a name there is no lease, and the receiver is
  // active alone.
  if (!identity_.node.empty()) {
    lease_ = std::make_unique<NodeLease>(identity_.node);
    Metrics().nodeInPair = true;
  }
  Submit(
      [this, import = std::move(import), failed = std::move(failed), opened = std::move(opened)] {
        // Each failure is reported, and the open is tried again after kRetryPeriod until it works
        // or the store stops.
        for (;;) {
          try {
            StoreOpened content = OpenOnce(import);
            ToLoop([this, content = std::move(content), opened]() mutable {
              TakeOpened(content);
              // A receiver alone writes from the start; a node of a pair once it holds the lease.
              if (!lease_) {
                RoleIs(RoleChange{true, {}});
              }
              opened(std::move(content));
              if (lease_) {
                Renew();
                renew_->Start(NodeLease::kRenewPeriod);
                // Ticks every 200 ms, so writing ends within 200 ms of the deadline.
                fence_->Start(std::chrono::milliseconds(200));
              }
            });
            return;
          } catch (const std::exception& e) {
            connection_.reset();
            ToLoop([failed, failure = std::string(e.what())] { failed(failure); });
          }
          if (!Pause(kRetryPeriod)) {
            return;
          }
        }
      });
}

void PgStore::TakeOpened(StoreOpened& opened) {
  unitsUpTo_ = opened.unitsUpTo;
  for (const auto& [unit, node] : opened.heardBy) {
    NoteHeardBy(unit, node);
  }
  opened_ = true;
  reachable_ = true;
  Metrics().storeReachable = true;
  log_.LogAllMsg(fmt::format("Store open: {}", opened.where));
  // Polling starts here, so peer records and lines to read back arrive even when there is nothing
  // to write.
  poll_->Start(kPollPeriod);
  // Changes marked before the open could not be sent, because Send waits for opened_; they go now.
  if (dirty_) {
    Commit();
  }
}

LineKept PgStore::Add(std::string_view line) {
  if (!opened_) {
    // The receiver listens only once the store is open: a line before that
    // is not kept, and a frame of it would get a Nack.
    return LineKept{};
  }
  // The line joins the next commit, and the batch returned settles when that commit comes back or
  // is given up.
  pending_.inserts.emplace_back(line);
  MarkDirty();
  return LineKept{true, batch_};
}

std::vector<StationLine> PgStore::ReadBack(size_t count) {
  std::vector<StationLine> lines;
  // Ids move to held_ in the order the lines are handed out, so Removed deletes them in queue
  // order.
  while (lines.size() < count && !fed_.empty()) {
    held_.push_back(fed_.front().first);
    lines.push_back(std::move(fed_.front().second));
    fed_.pop_front();
  }
  return lines;
}

void PgStore::Removed() {
  // With held_ empty there is no id to delete.
  if (held_.empty()) {
    return;
  }
  pending_.deletes.push_back(held_.front());
  held_.pop_front();
  MarkDirty();
}

LineKept PgStore::KeepAgain() {
  // Refused at once while the store is not open or is lost, so the caller gets a line that is not
  // kept.
  if (!opened_ || !reachable_) {
    return LineKept{};
  }
  // Marking dirty lets the next Send settle the returned batch; with nothing pending and nothing
  // to read, Send settles it as kept without a round trip.
  MarkDirty();
  return LineKept{true, batch_};
}

void PgStore::NoteHeardBy(uint16_t unit, const std::string& node) {
  auto known = std::find(heardByNames_.begin(), heardByNames_.end(), node);
  if (known == heardByNames_.end()) {
    // Only a table edited by hand holds more names than an index holds.
    if (heardByNames_.size() > UINT8_MAX) {
      return;
    }
    known = heardByNames_.insert(heardByNames_.end(), node);
  }
  heardBy_[unit] = static_cast<uint8_t>(known - heardByNames_.begin());
}

const std::string& PgStore::HeardBy(uint16_t unit) const {
  return heardByNames_[heardBy_[unit]];
}

void PgStore::RecordChanged(uint16_t unit, UnitRecordView record) {
  NoteHeardBy(unit, identity_.node);
  // A later change to the same unit before the commit overwrites this record, so only the newest
  // is written.
  Record& pending = pending_.units[unit];
  std::copy(record.begin(), record.end(), pending.begin());
  MarkDirty();
}

void PgStore::MarkDirty() {
  // Every change until the next Send shares this one batch.
  if (!batch_) {
    batch_ = std::make_shared<SyncBatch>(true);
  }
  // commitRequest_ runs once per dirty spell, not once for each change.
  if (dirty_) {
    return;
  }
  dirty_ = true;
  if (commitRequest_) {
    commitRequest_();
  }
}

void PgStore::Commit() noexcept {
  if (dirty_) {
    Send();
  }
}

void PgStore::Poll() {
  // Polls even without writes, to read lines back and fetch peer records.
  if (reachable_) {
    Send();
  }
}

void PgStore::Send() noexcept {
  // One commit at a time: changes made meanwhile wait in pending_ and go once Committed marks
  // dirty again.
  if (inFlight_ || !opened_) {
    return;
  }
  dirty_ = false;
  std::shared_ptr<SyncBatch> batch = std::move(batch_);
  // pending_ stays as it is, and Back marks it dirty again.
  if (!reachable_) {
    // The writes wait for the store to be back; their frames do not.
    if (batch) {
      batch->Settle(false);
    }
    return;
  }
  Asks asks;
  // Only the active node reads lines, and only enough to fill fed_ up to kFedLines.
  if (active_ && fed_.size() < kFedLines) {
    asks.linesAfter = fedUpTo_;
    asks.lineLimit = kFedLines - fed_.size();
  }
  if (lease_) {
    asks.unitsAfter = unitsUpTo_;
  }
  // With nothing to write or read, the batch counts as kept at once.
  if (pending_.Empty() && !asks.linesAfter && !asks.unitsAfter) {
    if (batch) {
      batch->Settle(true);
    }
    return;
  }
  inFlight_ = true;
  inFlightBatch_ = batch;
  // CommitOverdue fires if the worker has not answered within kCommitDeadline.
  deadline_->Start(kCommitDeadline);
  Guarded(log_, kProcName, [&] {
    // pending_ is swapped out so that changes made meanwhile collect apart, and feedTerm_ is
    // captured so a role change during the commit discards the lines read.
    Submit([this, writes = std::exchange(pending_, {}), asks, term = feedTerm_, batch]() mutable {
      std::string failure;
      Read read;
      try {
        read = WriteOnce(writes, asks);
      } catch (const std::exception& e) {
        failure = e.what();
        // Only a connection that no longer works is dropped; a failed statement on a working one
        // keeps it.
        if (connection_ && !connection_->Usable()) {
          connection_.reset();
        }
      }
      ToLoop([this, writes = std::move(writes), read = std::move(read), term, batch,
              failure]() mutable {
        Committed(std::move(writes), std::move(read), term, std::move(batch), failure);
      });
    });
  });
}

void PgStore::Committed(Writes writes, Read read, uint64_t feedTerm,
                        std::shared_ptr<SyncBatch> batch, const std::string& failure) {
  // Cleared here also after CommitOverdue, which leaves inFlight_ set so no second commit starts
  // while this one runs.
  inFlight_ = false;
  inFlightBatch_.reset();
  deadline_->Stop();
  if (failure.empty()) {
    if (!writes.Empty()) {
      ++Metrics().storeCommits;
    }
    failures_.Succeeded();
    reachable_ = true;
    Metrics().storeReachable = true;
    SayBack();
  } else {
    ++Metrics().storeCommitFailures;
    // Written again with the next commit, before the writes that came since;
    // a newer record of a unit wins.
    pending_.inserts.insert(pending_.inserts.begin(),
                            std::make_move_iterator(writes.inserts.begin()),
                            std::make_move_iterator(writes.inserts.end()));
    pending_.deletes.insert(pending_.deletes.end(), writes.deletes.begin(), writes.deletes.end());
    for (const auto& [unit, record] : writes.units) {
      pending_.units.emplace(unit, record);
    }
    Lost(failure);
  }
  // Settled already when it came back too late.
  if (batch && !batch->Settled()) {
    batch->Settle(failure.empty());
  }
  // Lines read for a role this receiver no longer has are read again when it has it again.
  if (feedTerm == feedTerm_ && active_ && !read.lines.empty()) {
    for (auto& [id, line] : read.lines) {
      // fedUpTo_ follows each id, so the next read starts after the last line taken.
      fedUpTo_ = id;
      fed_.emplace_back(id, std::move(line));
    }
    if (linesFed_) {
      linesFed_();
    }
  }
  unitsUpTo_ = std::max(unitsUpTo_, read.unitsUpTo);
  for (const PeerUnit& peer : read.units) {
    NoteHeardBy(peer.unit, peer.node);
    if (peerRecord_) {
      peerRecord_(peer.unit, peer.record);
    }
  }
  // dirty_ is cleared first, so MarkDirty requests another commit for what came in meanwhile or
  // for a batch still waiting.
  if (!pending_.Empty() || batch_) {
    dirty_ = false;
    MarkDirty();
  }
}

void PgStore::Renew() {
  // One renewal at a time: a tick while one runs is skipped.
  if (!opened_ || renewInFlight_) {
    return;
  }
  renewInFlight_ = true;
  // Taken before the transaction starts, so the write deadline counts from no later than the
  // database's now.
  const int64_t startedMs = clock_.MonotonicMs();
  Submit([this, startedMs] {
    try {
      LeaseReading reading = RenewOnce();
      ToLoop([this, reading = std::move(reading), startedMs]() mutable {
        Renewed(std::move(reading), startedMs);
      });
    } catch (const std::exception& e) {
      if (connection_ && !connection_->Usable()) {
        connection_.reset();
      }
      ToLoop([this, failure = std::string(e.what())] {
        renewInFlight_ = false;
        renewFailures_.Failed(failure);
        // The role stays as it is; Tick stands the node down once its write time runs out.
        lease_->RenewalFailed(failure);
      });
    }
  });
}

void PgStore::Renewed(LeaseReading reading, int64_t startedMs) {
  renewInFlight_ = false;
  renewFailures_.Succeeded();
  // Every renewal that comes back resets the failure count, even one that finds another node
  // holding the lease.
  nodes_ = reading.nodes;
  holder_ = reading.holder;
  RoleIs(lease_->Renewed(reading, startedMs, clock_.MonotonicMs()));
}

void PgStore::RoleIs(std::optional<RoleChange> change) {
  if (!change) {
    return;
  }
  // Only a real change of role resets the feed: a new term discards reads in flight, and reading
  // restarts from id 0 with no held or fed lines.
  if (change->active != active_) {
    active_ = change->active;
    ++feedTerm_;
    fedUpTo_ = 0;
    held_.clear();
    fed_.clear();
  }
  Metrics().nodeActive = active_;
  // A receiver alone gets no role callback; only a node of a pair does.
  if (roleChanged_ && lease_) {
    roleChanged_(*change);
  }
  if (active_) {
    // An active node polls at once, so reading lines back does not wait for the poll timer.
    Poll();
  }
}

void PgStore::CommitOverdue() {
  // A commit that came back in time leaves nothing to do.
  if (!inFlight_) {
    return;
  }
  ++Metrics().storeCommitFailures;
  // The batch settles as not kept now, and Committed later skips it because it is settled;
  // inFlight_ stays set until the worker answers.
  if (inFlightBatch_ && !inFlightBatch_->Settled()) {
    inFlightBatch_->Settle(false);
  }
  Lost(fmt::format("a commit has not come back within {} s",
                   std::chrono::duration_cast<std::chrono::seconds>(kCommitDeadline).count()));
}

void PgStore::Lost(const std::string& failure) {
  failures_.Failed(failure);
  reachable_ = false;
  Metrics().storeReachable = false;
  // Logged once per outage; each further failure only reaches failures_ and queues another
  // Reconnect.
  if (!lost_) {
    lost_ = true;
    lostAt_ = std::chrono::steady_clock::now();
    log_.LogImpMsg(
        fmt::format("!! STORE LOST ({}): ALARMS ARE ANSWERED WITH NACK UNTIL IT IS BACK", failure));
  }
  // Reconnect runs on the worker behind any job queued before it.
  Submit([this] { Reconnect(); });
}

void PgStore::Back() {
  reachable_ = true;
  Metrics().storeReachable = true;
  // Said once a commit has worked again; with nothing to write, now.
  if (!pending_.Empty()) {
    // dirty_ is cleared so that MarkDirty requests a commit even if it was still set.
    dirty_ = false;
    MarkDirty();
    return;
  }
  failures_.Succeeded();
  SayBack();
}

void PgStore::SayBack() {
  // Said once per outage, with the outage's length measured from lostAt_.
  if (lost_) {
    lost_ = false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - lostAt_);
    log_.LogImpMsg(
        fmt::format("Store back after {} s: alarms are acknowledged again", seconds.count()));
  }
}

}  // namespace talvero
