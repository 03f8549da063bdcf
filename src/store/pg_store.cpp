#include "store/pg_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "base/guard.hpp"
#include "base/runtime_metrics.hpp"
#include "store/pg_connection.hpp"
#include "store/store_schema.hpp"

namespace talvero {
namespace {

constexpr std::string_view kProcName = "Store";
// Taken by the transaction that takes over a home's content: one receiver at a time.
constexpr std::string_view kImportLock = "SELECT pg_advisory_xact_lock(1952541815)";

constexpr std::string_view kInsertLines =
    "INSERT INTO talvero_station_line (id, line) "
    "SELECT * FROM unnest($1::bigint[], $2::text[]) ON CONFLICT (id) DO NOTHING";
constexpr std::string_view kDeleteLines =
    "DELETE FROM talvero_station_line WHERE id = ANY($1::bigint[])";
constexpr std::string_view kUpsertUnits =
    "INSERT INTO talvero_unit (unit, record) "
    "SELECT * FROM unnest($1::integer[], $2::bytea[]) "
    "ON CONFLICT (unit) DO UPDATE SET record = EXCLUDED.record";

std::string RecordText(const uint8_t* record) {
  return ByteaText(std::string_view(reinterpret_cast<const char*>(record), kUnitRecordSize));
}

}  // namespace

PgStore::PgStore(std::string conninfo, Logger& log, Post post, TimerFactory& timers)
    : conninfo_(std::move(conninfo)),
      log_(log),
      post_(std::move(post)),
      deadline_(timers.MakeTimer(TimerKind::OneShot, [this] { CommitOverdue(); })),
      failures_(log, std::string(kProcName)),
      thread_([this] { RunWorker(); }) {
  Metrics().storeInUse = true;
  Metrics().storeReachable = false;
}

PgStore::~PgStore() {
  deadline_.reset();
  // An orderly stop commits what is pending, once: a unit record changed
  // just before must not be lost. The jobs queued run to their end; the
  // tries that wait between attempts give up.
  if (opened_ && reachable_ && !pending_.Empty()) {
    Submit([this, writes = std::exchange(pending_, {})] {
      try {
        WriteOnce(writes);
      } catch (const std::exception&) {
        // The process ends: nobody is left to tell, and nothing acknowledged waits on it.
      }
    });
  }
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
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
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) {
        break;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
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
  return !wake_.wait_for(lock, span, [&] { return stopping_; });
}

void PgStore::Connect() {
  if (!connection_ || !connection_->Usable()) {
    connection_.reset();
    connection_ = std::make_unique<PgConnection>(conninfo_);
  }
}

StoreOpened PgStore::OpenOnce(const HomeImport& import) {
  Connect();
  PrepareStoreSchema(*connection_);
  StoreOpened opened;
  PgConnection& db = *connection_;
  PgTransaction transaction(db);
  db.Exec(std::string(kImportLock));
  if (!import.lines.empty()) {
    // Behind what waits in the store already, in their order.
    const PgResult last = db.Exec("SELECT coalesce(max(id), 0) FROM talvero_station_line");
    const uint64_t base = std::stoull(last.Text(0, 0));
    std::vector<std::string> ids;
    std::vector<std::string> lines;
    for (size_t i = 0; i < import.lines.size(); ++i) {
      ids.push_back(std::to_string(base + i + 1));
      lines.push_back(import.lines[i]);
    }
    db.Exec(std::string(kInsertLines), {ArrayLiteral(ids), ArrayLiteral(lines)});
    opened.importedLines = import.lines.size();
  }
  if (import.units && db.Exec("SELECT 1 FROM talvero_import WHERE what = 'units'").Rows() == 0) {
    std::vector<std::string> units;
    std::vector<std::string> records;
    const std::vector<uint8_t>& image = *import.units;
    for (size_t unit = 0; unit * kUnitRecordSize < image.size(); ++unit) {
      const uint8_t* record = image.data() + unit * kUnitRecordSize;
      if (RecordInUse(UnitRecordView(record, kUnitRecordSize))) {
        units.push_back(std::to_string(unit));
        records.push_back(RecordText(record));
      }
    }
    // A unit the store knows already (from another receiver) keeps its record.
    const PgResult added = db.Exec(
        "WITH added AS (INSERT INTO talvero_unit (unit, record) "
        "SELECT * FROM unnest($1::integer[], $2::bytea[]) ON CONFLICT (unit) DO NOTHING "
        "RETURNING 1) SELECT count(*) FROM added",
        {ArrayLiteral(units), ArrayLiteral(records)});
    opened.importedUnits = std::stoull(added.Text(0, 0));
    opened.unitsImported = true;
    db.Exec("INSERT INTO talvero_import (what, detail) VALUES ('units', $1)",
            {fmt::format("{} unit record(s) of Talvero.db", opened.importedUnits)});
  }
  const PgResult lines = db.Exec("SELECT id, line FROM talvero_station_line ORDER BY id");
  const PgResult units = db.Exec("SELECT unit, record FROM talvero_unit");
  transaction.Commit();

  // The ids go with the lines as "id line" until the event thread takes them.
  for (int row = 0; row < lines.Rows(); ++row) {
    opened.lines.push_back(lines.Text(row, 0) + ' ' + lines.Text(row, 1));
  }
  opened.units.assign(kVersion2FileSize, 0);
  for (int row = 0; row < units.Rows(); ++row) {
    const unsigned long unit = std::stoul(units.Text(row, 0));
    const std::string record = ByteaBytes(units.Text(row, 1));
    if (unit >= kUnitCount || record.size() != kUnitRecordSize) {
      throw StoreError(
          fmt::format("talvero_unit holds a record of {} bytes for unit {}", record.size(), unit));
    }
    std::copy(record.begin(), record.end(), opened.units.begin() + unit * kUnitRecordSize);
  }
  opened.where = db.Where();
  return opened;
}

void PgStore::WriteOnce(const Writes& writes) {
  if (!connection_ || !connection_->Usable()) {
    throw StoreError("not connected");
  }
  PgConnection& db = *connection_;
  PgTransaction transaction(db);
  if (!writes.inserts.empty()) {
    std::vector<std::string> ids;
    std::vector<std::string> lines;
    for (const auto& [id, line] : writes.inserts) {
      ids.push_back(std::to_string(id));
      lines.push_back(line);
    }
    db.Exec(std::string(kInsertLines), {ArrayLiteral(ids), ArrayLiteral(lines)});
  }
  if (!writes.deletes.empty()) {
    std::vector<std::string> ids;
    for (const uint64_t id : writes.deletes) {
      ids.push_back(std::to_string(id));
    }
    db.Exec(std::string(kDeleteLines), {ArrayLiteral(ids)});
  }
  if (!writes.units.empty()) {
    std::vector<std::string> units;
    std::vector<std::string> records;
    for (const auto& [unit, record] : writes.units) {
      units.push_back(std::to_string(unit));
      records.push_back(RecordText(record.data()));
    }
    db.Exec(std::string(kUpsertUnits), {ArrayLiteral(units), ArrayLiteral(records)});
  }
  transaction.Commit();
}

void PgStore::Reconnect() {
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
      connection_.reset();
      ToLoop([this, failure = std::string(e.what())] { failures_.Failed(failure); });
    }
  }
}

void PgStore::ToLoop(std::function<void()> then) {
  post_([alive = std::weak_ptr<bool>(alive_), then = std::move(then)] {
    if (alive.lock()) {
      then();
    }
  });
}

// Event thread.

void PgStore::Open(HomeImport import, size_t inMemory,
                   std::function<void(const std::string&)> failed,
                   std::function<void(StoreOpened)> opened) {
  Submit([this, import = std::move(import), inMemory, failed = std::move(failed),
          opened = std::move(opened)] {
    for (;;) {
      try {
        StoreOpened content = OpenOnce(import);
        ToLoop([this, content = std::move(content), inMemory, opened]() mutable {
          TakeOpened(content, inMemory);
          opened(std::move(content));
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

void PgStore::TakeOpened(StoreOpened& opened, size_t inMemory) {
  std::vector<StationLine> given;
  for (StationLine& entry : opened.lines) {
    const size_t blank = entry.find(' ');
    const uint64_t id = std::stoull(entry.substr(0, blank));
    StationLine line = entry.substr(blank + 1);
    nextId_ = std::max(nextId_, id + 1);
    if (given.size() < inMemory) {
      held_.push_back(id);
      given.push_back(std::move(line));
    } else {
      diskOnly_.emplace_back(id, std::move(line));
    }
  }
  opened.waiting = opened.lines.size();
  opened.lines = std::move(given);
  opened_ = true;
  reachable_ = true;
  Metrics().storeReachable = true;
  log_.LogAllMsg(fmt::format("Store open: {}", opened.where));
  if (dirty_) {
    Commit();
  }
}

LineKept PgStore::Add(std::string_view line, bool onDiskOnly) {
  if (!opened_) {
    // The receiver listens only once the store is open: a line before that
    // is not kept, and a frame of it would get a Nack.
    if (!onDiskOnly) {
      held_.push_back(0);
    }
    return LineKept{};
  }
  const uint64_t id = nextId_++;
  if (onDiskOnly) {
    diskOnly_.emplace_back(id, StationLine(line));
  } else {
    held_.push_back(id);
  }
  pending_.inserts.emplace(id, StationLine(line));
  MarkDirty();
  return LineKept{true, batch_};
}

LineKept PgStore::Added(std::string_view line) {
  // Behind a line kept here alone, a line can only be kept here alone too.
  return Add(line, !diskOnly_.empty());
}

LineKept PgStore::AddedOnDiskOnly(std::string_view line) {
  return Add(line, true);
}

std::vector<StationLine> PgStore::ReadBack(size_t count) {
  std::vector<StationLine> lines;
  while (lines.size() < count && !diskOnly_.empty()) {
    held_.push_back(diskOnly_.front().first);
    lines.push_back(std::move(diskOnly_.front().second));
    diskOnly_.pop_front();
  }
  return lines;
}

void PgStore::Removed() {
  if (held_.empty()) {
    return;
  }
  const uint64_t id = held_.front();
  held_.pop_front();
  if (id == 0) {
    return;
  }
  // A line answered before its insert left needs neither.
  if (pending_.inserts.erase(id) == 0) {
    pending_.deletes.push_back(id);
  }
  MarkDirty();
}

LineKept PgStore::KeepAgain() {
  if (!opened_ || !reachable_) {
    return LineKept{};
  }
  MarkDirty();
  return LineKept{true, batch_};
}

void PgStore::RecordChanged(uint16_t unit, UnitRecordView record) {
  Record& pending = pending_.units[unit];
  std::copy(record.begin(), record.end(), pending.begin());
  MarkDirty();
}

void PgStore::MarkDirty() {
  if (!batch_) {
    batch_ = std::make_shared<SyncBatch>(true);
  }
  if (dirty_) {
    return;
  }
  dirty_ = true;
  if (commitRequest_) {
    commitRequest_();
  }
}

void PgStore::Commit() noexcept {
  if (!dirty_ || inFlight_ || !opened_) {
    return;
  }
  dirty_ = false;
  std::shared_ptr<SyncBatch> batch = std::move(batch_);
  if (!reachable_) {
    // The writes wait for the store to be back; their frames do not.
    if (batch) {
      batch->Settle(false);
    }
    return;
  }
  if (pending_.Empty()) {
    if (batch) {
      batch->Settle(true);
    }
    return;
  }
  inFlight_ = true;
  inFlightBatch_ = batch;
  deadline_->Start(kCommitDeadline);
  Guarded(log_, kProcName, [&] {
    Submit([this, writes = std::exchange(pending_, {}), batch]() mutable {
      std::string failure;
      try {
        WriteOnce(writes);
      } catch (const std::exception& e) {
        failure = e.what();
        if (connection_ && !connection_->Usable()) {
          connection_.reset();
        }
      }
      ToLoop([this, writes = std::move(writes), batch, failure]() mutable {
        Committed(std::move(writes), std::move(batch), failure);
      });
    });
  });
}

void PgStore::Committed(Writes writes, std::shared_ptr<SyncBatch> batch,
                        const std::string& failure) {
  inFlight_ = false;
  inFlightBatch_.reset();
  deadline_->Stop();
  if (failure.empty()) {
    ++Metrics().storeCommits;
    failures_.Succeeded();
    reachable_ = true;
    Metrics().storeReachable = true;
    SayBack();
  } else {
    ++Metrics().storeCommitFailures;
    // Written again with the next commit; a newer record of a unit wins.
    for (auto& [id, line] : writes.inserts) {
      pending_.inserts.emplace(id, std::move(line));
    }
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
  if (!pending_.Empty() || batch_) {
    dirty_ = false;
    MarkDirty();
  }
}

void PgStore::CommitOverdue() {
  if (!inFlight_) {
    return;
  }
  ++Metrics().storeCommitFailures;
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
  if (!lost_) {
    lost_ = true;
    lostAt_ = std::chrono::steady_clock::now();
    log_.LogImpMsg(
        fmt::format("!! STORE LOST ({}): ALARMS ARE ANSWERED WITH NACK UNTIL IT IS BACK", failure));
  }
  Submit([this] { Reconnect(); });
}

void PgStore::Back() {
  reachable_ = true;
  Metrics().storeReachable = true;
  // Said once a commit has worked again; with nothing to write, now.
  if (!pending_.Empty()) {
    dirty_ = false;
    MarkDirty();
    return;
  }
  failures_.Succeeded();
  SayBack();
}

void PgStore::SayBack() {
  if (lost_) {
    lost_ = false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - lostAt_);
    log_.LogImpMsg(
        fmt::format("Store back after {} s: alarms are acknowledged again", seconds.count()));
  }
}

}  // namespace talvero
