// The store's journal and unit records against a real PostgreSQL: lines
// kept in order and acknowledged only once committed, one commit per turn, a
// database that goes away and comes back, and what a home hands over.
#include "store/pg_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime_metrics.hpp"
#include "store/database_suite.hpp"
#include "support/file_bytes.hpp"
#include "support/postgres_server.hpp"
#include "support/recording_logger.hpp"
#include "support/temp_dir.hpp"
#include "support/unit_socket.hpp"
#include "support/virtual_time.hpp"

namespace talvero {
namespace {

using namespace std::chrono_literals;
using testing::PostgresServer;
using testing::ReadFile;
using testing::RecordingLogger;
using testing::WriteFile;
using Kind = RecordingLogger::Kind;
using Lines = std::vector<StationLine>;

// The event thread of the tests: what the store's thread posts runs here,
// on the test's own thread, while the test waits for something.
class TestLoop {
 public:
  PgStore::Post Poster() {
    return [this](std::function<void()> work) {
      {
        const std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
      }
      ready_.notify_all();
    };
  }
  // Runs the posted work until the condition holds; false when time is up.
  bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, end, [&] { return !work_.empty(); })) {
          return false;
        }
        work = std::move(work_.front());
        work_.pop_front();
      }
      work();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> work_;
};

std::vector<uint8_t> RecordOf(uint8_t mark) {
  std::vector<uint8_t> record(kUnitRecordSize, 0);
  record[record_offset::kInUse] = 1;
  record[record_offset::kAccount] = mark;
  return record;
}

class PgStoreTest : public DatabaseSuite {
 protected:
  void SetUp() override { DropTables(); }

  std::unique_ptr<PgStore> MakeStore() {
    auto store = std::make_unique<PgStore>(server_->ConnInfo(), log_, loop_.Poster(), time_);
    store->SetCommitRequest([this] { ++commitRequests_; });
    return store;
  }

  // Opens the store and gives what it holds.
  StoreOpened Open(PgStore& store, HomeImport import = {}, size_t inMemory = 100) {
    std::optional<StoreOpened> opened;
    store.Open(
        std::move(import), inMemory,
        [this](const std::string& failure) { failures_.push_back(failure); },
        [&](StoreOpened content) { opened = std::move(content); });
    EXPECT_TRUE(loop_.RunUntil([&] { return opened.has_value(); })) << Failures();
    return opened.value_or(StoreOpened{});
  }

  // Commits and waits until the batch has come back.
  bool CommitAndWait(PgStore& store, const LineKept& kept) {
    store.Commit();
    return kept.sync != nullptr && loop_.RunUntil([&] { return kept.sync->Settled(); });
  }

  std::string Failures() const {
    std::string all;
    for (const std::string& failure : failures_) {
      all += failure + "\n";
    }
    return all;
  }

  std::string LinesInStore() const {
    return server_->Sql("SELECT string_agg(line, ',' ORDER BY id) FROM talvero_station_line");
  }

  testing::VirtualTime time_{testing::At(2026, 12, 13, 10)};
  RecordingLogger log_;
  TestLoop loop_;
  int commitRequests_ = 0;
  std::vector<std::string> failures_;
};

TEST_F(PgStoreTest, LinesAreAcknowledgedOnlyOnceCommittedAndComeBackInOrder) {
  {
    auto store = MakeStore();
    const StoreOpened opened = Open(*store);
    EXPECT_TRUE(opened.lines.empty());
    EXPECT_EQ(server_->Sql("SELECT version FROM talvero_schema"), "1\n");

    const LineKept first = store->Added("5077 181234E13001001");
    const LineKept second = store->Added("5077 181234E13001002");
    ASSERT_TRUE(first);
    EXPECT_EQ(first.sync, second.sync);  // one transaction for the turn
    EXPECT_EQ(commitRequests_, 1);
    EXPECT_FALSE(first.sync->Settled());
    EXPECT_EQ(LinesInStore(), "\n");  // nothing before the commit

    const uint64_t commits = Metrics().storeCommits;
    ASSERT_TRUE(CommitAndWait(*store, first));
    EXPECT_TRUE(first.sync->Durable());
    EXPECT_EQ(Metrics().storeCommits, commits + 1);
    EXPECT_EQ(LinesInStore(), "5077 181234E13001001,5077 181234E13001002\n");

    // The head answered: gone with the next commit, the other one stays.
    const LineKept third = store->Added("5077 181234E13001003");
    store->Removed();
    ASSERT_TRUE(CommitAndWait(*store, third));
    EXPECT_EQ(LinesInStore(), "5077 181234E13001002,5077 181234E13001003\n");
  }
  auto again = MakeStore();
  const StoreOpened opened = Open(*again, {}, 1);
  EXPECT_EQ(opened.waiting, 2u);
  EXPECT_EQ(opened.lines, Lines{"5077 181234E13001002"});
  EXPECT_EQ(again->LinesOnDiskOnly(), 1u);
  // A line added now waits behind the one the store keeps alone.
  const LineKept kept = again->Added("5077 181234E13001004");
  EXPECT_EQ(again->LinesOnDiskOnly(), 2u);
  EXPECT_EQ(again->ReadBack(5), (Lines{"5077 181234E13001003", "5077 181234E13001004"}));
  ASSERT_TRUE(CommitAndWait(*again, kept));
  again->Removed();
  again->Removed();
  const LineKept removals = again->KeepAgain();
  ASSERT_TRUE(CommitAndWait(*again, removals));
  EXPECT_EQ(LinesInStore(), "5077 181234E13001004\n");
}

TEST_F(PgStoreTest, ALineAnsweredBeforeItsCommitNeverReachesTheStore) {
  auto store = MakeStore();
  Open(*store);
  const LineKept kept = store->Added("5077 181234E13001001");
  store->Removed();
  ASSERT_TRUE(CommitAndWait(*store, kept));
  EXPECT_TRUE(kept.sync->Durable());
  EXPECT_EQ(server_->Sql("SELECT count(*) FROM talvero_station_line"), "0\n");
}

TEST_F(PgStoreTest, UnitRecordsGoWithTheTurnsCommitAndComeBack) {
  {
    auto store = MakeStore();
    Open(*store);
    const std::vector<uint8_t> record = RecordOf('7');
    store->RecordChanged(0x0012, UnitRecordView(record.data(), kUnitRecordSize));
    const std::vector<uint8_t> newer = RecordOf('8');
    store->RecordChanged(0x0012, UnitRecordView(newer.data(), kUnitRecordSize));
    store->RecordChanged(0xFFFF, UnitRecordView(record.data(), kUnitRecordSize));
    const LineKept kept = store->Added("5077 181234E13001001");
    ASSERT_TRUE(CommitAndWait(*store, kept));
    // Changed just before an orderly stop, with no turn's end after it.
    store->RecordChanged(0x0001, UnitRecordView(record.data(), kUnitRecordSize));
  }
  EXPECT_EQ(server_->Sql("SELECT unit, get_byte(record, 30) FROM talvero_unit ORDER BY unit"),
            "1|55\n18|56\n65535|55\n");
  auto again = MakeStore();
  const StoreOpened opened = Open(*again);
  ASSERT_EQ(opened.units.size(), kVersion2FileSize);
  EXPECT_EQ(opened.units[0x0012 * kUnitRecordSize + record_offset::kAccount], '8');
  EXPECT_EQ(opened.units[0xFFFF * kUnitRecordSize + record_offset::kInUse], 1);
  EXPECT_EQ(opened.units[0x0013 * kUnitRecordSize + record_offset::kInUse], 0);
}

// The database stopped under a running store: every alarm of that time is
// refused, told once, and still reaches the store once it is back.
TEST_F(PgStoreTest, ADatabaseThatGoesAwayGetsNacksUntilItIsBackAndLosesNothing) {
  auto store = MakeStore();
  Open(*store);
  const LineKept before = store->Added("5077 181234E13001001");
  ASSERT_TRUE(CommitAndWait(*store, before));
  const uint64_t failures = Metrics().storeCommitFailures;

  server_->Stop();
  const LineKept lost = store->Added("5077 181234E13001002");
  ASSERT_TRUE(CommitAndWait(*store, lost));
  EXPECT_FALSE(lost.sync->Durable());
  EXPECT_FALSE(store->Reachable());
  EXPECT_EQ(Metrics().storeCommitFailures, failures + 1);
  EXPECT_FALSE(Metrics().storeReachable);
  // While it is away a turn's lines are refused at once, and so is a repeat.
  const LineKept meanwhile = store->Added("5077 181234E13001003");
  store->Commit();
  EXPECT_TRUE(meanwhile.sync->Settled());
  EXPECT_FALSE(meanwhile.sync->Durable());
  EXPECT_FALSE(store->KeepAgain());

  server_->Start();
  ASSERT_TRUE(loop_.RunUntil([&] { return store->Reachable(); }, 30s));
  const LineKept after = store->Added("5077 181234E13001004");
  ASSERT_TRUE(CommitAndWait(*store, after));
  EXPECT_TRUE(after.sync->Durable());
  EXPECT_EQ(LinesInStore(),
            "5077 181234E13001001,5077 181234E13001002,5077 181234E13001003,5077 "
            "181234E13001004\n");
  const std::vector<std::string> told = log_.Texts(Kind::Imp);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].find("!! STORE LOST"), std::string::npos) << told[0];
  EXPECT_NE(told[1].find("Store back after"), std::string::npos) << told[1];
  EXPECT_TRUE(Metrics().storeReachable);
}

// A commit held up (here by a lock another session holds) is taken for lost
// once overdue: its alarms get a Nack then, and its line still counts once
// the commit comes back.
TEST_F(PgStoreTest, ACommitThatDoesNotComeBackInTimeIsAnsweredWithNack) {
  auto store = MakeStore();
  Open(*store);
  std::thread holder([] {
    server_->Sql(
        "BEGIN; LOCK TABLE talvero_station_line IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(2); "
        "COMMIT");
  });
  const auto locked = [] {
    return server_->Sql(
               "SELECT count(*) FROM pg_locks WHERE relation = "
               "'talvero_station_line'::regclass AND mode = 'AccessExclusiveLock' AND granted") ==
           "1\n";
  };
  while (!locked()) {
    std::this_thread::sleep_for(10ms);
  }
  const uint64_t failures = Metrics().storeCommitFailures;
  const LineKept kept = store->Added("5077 181234E13001001");
  store->Commit();
  loop_.RunUntil([] { return false; }, 200ms);
  EXPECT_FALSE(kept.sync->Settled());
  time_.Advance(PgStore::kCommitDeadline);
  EXPECT_TRUE(kept.sync->Settled());
  EXPECT_FALSE(kept.sync->Durable());
  EXPECT_EQ(Metrics().storeCommitFailures, failures + 1);
  EXPECT_TRUE(log_.Has(Kind::Imp, "!! STORE LOST (a commit has not come back within 5 s)"));
  // Meanwhile alarms are refused at once.
  const LineKept meanwhile = store->Added("5077 181234E13001002");
  store->Commit();
  EXPECT_FALSE(meanwhile.sync->Durable());

  holder.join();
  EXPECT_TRUE(loop_.RunUntil([&] { return log_.Has(Kind::Imp, "Store back after"); }));
  EXPECT_TRUE(store->Reachable());
  const LineKept after = store->Added("5077 181234E13001003");
  ASSERT_TRUE(CommitAndWait(*store, after));
  EXPECT_TRUE(after.sync->Durable());
  EXPECT_EQ(LinesInStore(), "5077 181234E13001001,5077 181234E13001002,5077 181234E13001003\n");
}

TEST_F(PgStoreTest, AHomeHandsOverItsLinesEveryTimeAndItsUnitsOnce) {
  std::vector<uint8_t> image(kVersion2FileSize, 0);
  const std::vector<uint8_t> record = RecordOf('5');
  std::copy(record.begin(), record.end(), image.begin() + 0x0042 * kUnitRecordSize);
  {
    auto store = MakeStore();
    Open(*store);
    const LineKept kept = store->Added("5077 181234E13001001");
    ASSERT_TRUE(CommitAndWait(*store, kept));
  }
  {
    auto store = MakeStore();
    const StoreOpened opened =
        Open(*store, HomeImport{{"5077 180042E13001001", "5077 180042E13001002"}, image});
    EXPECT_EQ(opened.importedLines, 2u);
    EXPECT_TRUE(opened.unitsImported);
    EXPECT_EQ(opened.importedUnits, 1u);
    // Behind what waited in the store already.
    EXPECT_EQ(opened.lines,
              (Lines{"5077 181234E13001001", "5077 180042E13001001", "5077 180042E13001002"}));
    EXPECT_EQ(opened.units[0x0042 * kUnitRecordSize + record_offset::kAccount], '5');
    // Numbered after them too.
    const LineKept kept = store->Added("5077 181234E13001002");
    ASSERT_TRUE(CommitAndWait(*store, kept));
    EXPECT_EQ(LinesInStore(),
              "5077 181234E13001001,5077 180042E13001001,5077 180042E13001002,5077 "
              "181234E13001002\n");
  }
  // Another home's unit file is not taken over a second time.
  std::vector<uint8_t> other(kVersion2FileSize, 0);
  std::copy(record.begin(), record.end(), other.begin() + 0x0043 * kUnitRecordSize);
  auto store = MakeStore();
  const StoreOpened opened = Open(*store, HomeImport{{}, other});
  EXPECT_FALSE(opened.unitsImported);
  EXPECT_EQ(opened.units[0x0043 * kUnitRecordSize + record_offset::kInUse], 0);
  EXPECT_EQ(server_->Sql("SELECT what FROM talvero_import"), "units\n");
}

TEST_F(PgStoreTest, AStoreThatCannotBeOpenedIsToldWhyAndTriedAgain) {
  // A user whose password is asked for over TCP, and a passfile with the wrong one.
  server_->Sql("DROP ROLE IF EXISTS talvero_pw; CREATE ROLE talvero_pw LOGIN PASSWORD 'right'");
  const std::string hba = server_->Sql("SHOW hba_file");
  const std::filesystem::path hbaFile = hba.substr(0, hba.find('\n'));
  const std::string rules = ReadFile(hbaFile);
  if (rules.find("talvero_pw") == std::string::npos) {
    WriteFile(hbaFile, "host all talvero_pw 127.0.0.1/32 scram-sha-256\n" + rules);
    server_->Sql("SELECT pg_reload_conf()");
  }
  const testing::TempDir passDir;
  const std::filesystem::path passfile = passDir.path() / "pgpass";
  WriteFile(passfile, "*:*:*:talvero_pw:wrong\n");
  std::filesystem::permissions(
      passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  struct Case {
    const char* name;
    std::string conninfo;
    const char* setup;
    const char* why;
  };
  const Case cases[] = {
      {"nobody listens",
       "host=127.0.0.1 port=" + std::to_string(testing::FreePort()) +
           " user=postgres connect_timeout=2",
       nullptr, "cannot connect to the store"},
      {"no such database", server_->ConnInfo() + " dbname=talvero_missing", nullptr,
       "talvero_missing"},
      {"a password refused", server_->ConnInfo() + " user=talvero_pw passfile=" + passfile.string(),
       nullptr, "password authentication failed for user \"talvero_pw\""},
      {"newer tables", server_->ConnInfo(),
       "CREATE TABLE talvero_schema (version integer NOT NULL); INSERT INTO talvero_schema "
       "VALUES (3)",
       "version 3, newer than version 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.setup != nullptr) {
      server_->Sql(c.setup);
    }
    failures_.clear();
    PgStore store(c.conninfo, log_, loop_.Poster(), time_);
    bool opened = false;
    store.Open(
        {}, 10, [this](const std::string& failure) { failures_.push_back(failure); },
        [&](StoreOpened) { opened = true; });
    ASSERT_TRUE(loop_.RunUntil([&] { return failures_.size() >= 2; }, 30s)) << Failures();
    EXPECT_FALSE(opened);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_NE(failures_[0].find(c.why), std::string::npos) << failures_[0];
    // An alarm of that time is not kept.
    EXPECT_FALSE(store.Added("5077 181234E13001001"));
  }
  EXPECT_EQ(server_->Sql("SELECT version FROM talvero_schema"), "3\n");
}

}  // namespace
}  // namespace talvero
