// The store's journal and unit records against a real PostgreSQL: lines
// kept in order and acknowledged only once committed, one commit per turn, a
// database that goes away and comes back, and what a home hands over.
#include "store/pg_store.hpp"

#include <fmt/format.h>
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
    auto store = std::make_unique<PgStore>(server_->ConnInfo(), log_, loop_.Poster(), time_, time_);
    store->SetCommitRequest([this] { ++commitRequests_; });
    return store;
  }

  // Opens the store as receiver 7, alone, and gives what it holds.
  StoreOpened Open(PgStore& store, HomeImport import = {}) {
    std::optional<StoreOpened> opened;
    store.Open(
        std::move(import), StoreIdentity{7, {}},
        [this](const std::string& failure) { failures_.push_back(failure); },
        [&](StoreOpened content) { opened = std::move(content); });
    EXPECT_TRUE(loop_.RunUntil([&] { return opened.has_value(); })) << Failures();
    return opened.value_or(StoreOpened{});
  }

  // Commits and waits until the batch has come back.
  bool CommitAndWait(PgStore& store, const LineKept& kept) {
    // A poll of the store in flight holds the commit back until it is over.
    return kept.sync != nullptr && loop_.RunUntil([&] {
      store.Commit();
      return kept.sync->Settled();
    });
  }

  std::string Failures() const {
    std::string all;
    for (const std::string& failure : failures_) {
      all += failure + "\n";
    }
    return all;
  }

  // Waits until the store has fed that many lines, and takes them as the queue would.
  Lines Fed(PgStore& store, size_t count) {
    EXPECT_TRUE(loop_.RunUntil([&] { return store.LinesOnDiskOnly() >= count; }))
        << store.LinesOnDiskOnly();
    return store.ReadBack(count);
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

TEST_F(PgStoreTest, LinesAreAcknowledgedOnlyOnceCommittedAndFedBackInOrder) {
  {
    auto store = MakeStore();
    const StoreOpened opened = Open(*store);
    EXPECT_EQ(opened.waiting, 0u);
    EXPECT_TRUE(store->Active());
    EXPECT_EQ(server_->Sql("SELECT version FROM talvero_schema"), "2\n");

    const LineKept first = store->Added("5077 181234E13001001");
    const LineKept second = store->AddedOnDiskOnly("5077 181234E13001002");
    ASSERT_TRUE(first);
    EXPECT_EQ(first.sync, second.sync);  // one transaction for the turn
    EXPECT_EQ(commitRequests_, 1);
    EXPECT_FALSE(first.sync->Settled());
    EXPECT_EQ(LinesInStore(), "\n");          // nothing before the commit
    EXPECT_EQ(store->LinesOnDiskOnly(), 0u);  // nor fed

    const uint64_t commits = Metrics().storeCommits;
    ASSERT_TRUE(CommitAndWait(*store, first));
    EXPECT_TRUE(first.sync->Durable());
    EXPECT_EQ(Metrics().storeCommits, commits + 1);
    EXPECT_EQ(LinesInStore(), "5077 181234E13001001,5077 181234E13001002\n");
    EXPECT_EQ(Fed(*store, 2), (Lines{"5077 181234E13001001", "5077 181234E13001002"}));

    // The head answered: gone with the next commit, the other one stays.
    const LineKept third = store->Added("5077 181234E13001003");
    store->Removed();
    ASSERT_TRUE(CommitAndWait(*store, third));
    EXPECT_EQ(LinesInStore(), "5077 181234E13001002,5077 181234E13001003\n");
    EXPECT_EQ(Fed(*store, 1), Lines{"5077 181234E13001003"});
  }
  auto again = MakeStore();
  const StoreOpened opened = Open(*again);
  EXPECT_EQ(opened.waiting, 2u);
  EXPECT_EQ(Fed(*again, 2), (Lines{"5077 181234E13001002", "5077 181234E13001003"}));
  // A line added now is numbered and fed behind them.
  const LineKept kept = again->Added("5077 181234E13001004");
  ASSERT_TRUE(CommitAndWait(*again, kept));
  EXPECT_EQ(Fed(*again, 1), Lines{"5077 181234E13001004"});
  again->Removed();
  again->Removed();
  const LineKept removals = again->KeepAgain();
  ASSERT_TRUE(CommitAndWait(*again, removals));
  EXPECT_EQ(LinesInStore(), "5077 181234E13001004\n");
}

// However many lines wait, the store feeds at most a bounded number ahead of
// the queue, and the rest as the queue takes them.
TEST_F(PgStoreTest, TheFeedIsBoundedAndGoesOnAsTheQueueTakesLines) {
  const size_t count = PgStore::kFedLines + 10;
  {
    auto store = MakeStore();
    Open(*store);
    LineKept kept;
    for (size_t i = 0; i < count; ++i) {
      kept = store->Added(fmt::format("5077 18{:04X}E13001001", i));
    }
    ASSERT_TRUE(CommitAndWait(*store, kept));
  }
  auto store = MakeStore();
  Open(*store);
  ASSERT_TRUE(loop_.RunUntil([&] { return store->LinesOnDiskOnly() == PgStore::kFedLines; }));
  loop_.RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(store->LinesOnDiskOnly(), PgStore::kFedLines);
  const Lines first = store->ReadBack(PgStore::kFedLines);
  EXPECT_EQ(first.front(), "5077 180000E13001001");
  time_.Advance(PgStore::kPollPeriod);
  const Lines rest = Fed(*store, 10);
  EXPECT_EQ(rest.front(), fmt::format("5077 18{:04X}E13001001", PgStore::kFedLines));
  EXPECT_EQ(rest.back(), fmt::format("5077 18{:04X}E13001001", count - 1));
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
  // The first read of the store is over before the table is locked.
  ASSERT_TRUE(CommitAndWait(*store, store->KeepAgain()));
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
    EXPECT_EQ(opened.waiting, 3u);
    EXPECT_EQ(Fed(*store, 3),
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

// Two nodes of receiver 7 and a receiver 8 on one database: the lease makes
// one node of 7 active, which is fed the lines both take, in the order they
// committed; each node gets the unit records the other wrote; receiver 8 sees
// none of 7's rows.
TEST_F(PgStoreTest, ThePairSharesLinesAndUnitsAndOtherReceiversKeepTheirOwn) {
  std::vector<RoleChange> rolesA;
  std::vector<RoleChange> rolesB;
  std::vector<std::pair<uint16_t, uint8_t>> recordsAtA;
  const auto node = [&](const std::string& name, std::vector<RoleChange>& roles) {
    auto store = MakeStore();
    store->SetRoleChanged([&roles](const RoleChange& change) { roles.push_back(change); });
    bool opened = false;
    store->Open(
        {}, StoreIdentity{7, name},
        [this](const std::string& failure) { failures_.push_back(failure); },
        [&](StoreOpened) { opened = true; });
    EXPECT_TRUE(loop_.RunUntil([&] { return opened && !roles.empty(); })) << Failures();
    return store;
  };
  auto a = node("a", rolesA);
  a->SetPeerRecord([&](uint16_t unit, const PgStore::Record& record) {
    recordsAtA.emplace_back(unit, record[record_offset::kAccount]);
  });
  auto b = node("b", rolesB);
  ASSERT_EQ(rolesA.size(), 1u);
  EXPECT_TRUE(rolesA[0].active);
  EXPECT_EQ(rolesA[0].why, "no node held the lease");
  ASSERT_EQ(rolesB.size(), 1u);
  EXPECT_FALSE(rolesB[0].active);
  EXPECT_EQ(rolesB[0].why, "node a holds the lease");
  EXPECT_TRUE(a->Active());
  EXPECT_FALSE(b->Active());
  EXPECT_EQ(Metrics().nodeInPair, true);

  auto eight = std::make_unique<PgStore>(server_->ConnInfo(), log_, loop_.Poster(), time_, time_);
  bool eightOpened = false;
  eight->Open(
      {}, StoreIdentity{8, {}}, [](const std::string&) {},
      [&](StoreOpened) { eightOpened = true; });
  ASSERT_TRUE(loop_.RunUntil([&] { return eightOpened; }));

  // Node b takes an alarm, then node a one: a is fed both, in that order.
  const LineKept atB = b->Added("5077 180101E13001001");
  ASSERT_TRUE(CommitAndWait(*b, atB));
  const LineKept atA = a->Added("5077 180001E13001001");
  ASSERT_TRUE(CommitAndWait(*a, atA));
  EXPECT_EQ(Fed(*a, 2), (Lines{"5077 180101E13001001", "5077 180001E13001001"}));
  EXPECT_EQ(b->LinesOnDiskOnly(), 0u);  // the standby is fed nothing

  // A unit record node b writes reaches node a, and not the other way round.
  const std::vector<uint8_t> record = RecordOf('B');
  b->RecordChanged(0x0101, UnitRecordView(record.data(), kUnitRecordSize));
  ASSERT_TRUE(CommitAndWait(*b, b->KeepAgain()));
  const std::vector<uint8_t> own = RecordOf('A');
  a->RecordChanged(0x0001, UnitRecordView(own.data(), kUnitRecordSize));
  ASSERT_TRUE(CommitAndWait(*a, a->KeepAgain()));
  time_.Advance(PgStore::kPollPeriod);
  ASSERT_TRUE(loop_.RunUntil([&] { return !recordsAtA.empty(); }));
  time_.Advance(PgStore::kPollPeriod);
  loop_.RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(recordsAtA, (std::vector<std::pair<uint16_t, uint8_t>>{{0x0101, 'B'}}));
  EXPECT_EQ(a->HeardBy(0x0101), "b");
  EXPECT_EQ(a->HeardBy(0x0001), "a");
  EXPECT_EQ(a->HeardBy(0x0002), "");

  // Receiver 8 is fed none of it and keeps its own numbers.
  time_.Advance(PgStore::kPollPeriod);
  loop_.RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(eight->LinesOnDiskOnly(), 0u);
  const LineKept atEight = eight->Added("5077 080001E13001001");
  ASSERT_TRUE(CommitAndWait(*eight, atEight));
  EXPECT_EQ(Fed(*eight, 1), Lines{"5077 080001E13001001"});
  EXPECT_EQ(server_->Sql("SELECT receiver, count(*) FROM talvero_station_line GROUP BY receiver "
                         "ORDER BY receiver"),
            "7|2\n8|1\n");
  EXPECT_EQ(server_->Sql("SELECT receiver, node FROM talvero_node ORDER BY node"), "7|a\n7|b\n");
}

// A lease row edited by hand: one that expires further ahead than a receiver
// sets it is taken over and said to be edited; one deleted is made anew.
TEST_F(PgStoreTest, ALeaseRowEditedByHandDoesNotKeepThePairFromWriting) {
  struct Case {
    const char* name;
    const char* edit;
    std::string why;
  };
  const Case cases[] = {
      {"held by a node that does not exist, for a year",
       "INSERT INTO talvero_lease VALUES (7, 'x', 'forged', now() + interval '1 year', now())",
       "the lease row of node x expired too far ahead for a receiver to have written it"},
      {"deleted", "DELETE FROM talvero_lease", "no node held the lease"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropTables();
    {
      auto prepare = MakeStore();
      Open(*prepare);
    }
    server_->Sql(c.edit);
    std::vector<RoleChange> roles;
    auto store = MakeStore();
    store->SetRoleChanged([&](const RoleChange& change) { roles.push_back(change); });
    bool opened = false;
    store->Open(
        {}, StoreIdentity{7, "a"}, [](const std::string&) {}, [&](StoreOpened) { opened = true; });
    ASSERT_TRUE(loop_.RunUntil([&] { return opened && !roles.empty(); }));
    EXPECT_TRUE(roles[0].active);
    EXPECT_NE(roles[0].why.find(c.why), std::string::npos) << roles[0].why;
    EXPECT_EQ(
        server_->Sql("SELECT holder, expires_at < now() + interval '11 s' FROM talvero_lease"),
        "a|t\n");
  }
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
       "version 3, newer than version 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.setup != nullptr) {
      server_->Sql(c.setup);
    }
    failures_.clear();
    PgStore store(c.conninfo, log_, loop_.Poster(), time_, time_);
    bool opened = false;
    store.Open(
        {}, StoreIdentity{7, {}},
        [this](const std::string& failure) { failures_.push_back(failure); },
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
