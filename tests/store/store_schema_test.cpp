// The store's tables against a real PostgreSQL: made once, kept, and refused
// when they are not of this program's version, never half changed.
#include "store/store_schema.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/database_suite.hpp"
#include "store/pg_connection.hpp"
#include "support/postgres_server.hpp"

namespace talvero {
namespace {

using testing::PostgresServer;

// Each test starts from what DropTables leaves; the version test also calls SetUp itself at the
// top of every case, so no case sees the damage left by the one before it.
class StoreSchemaTest : public DatabaseSuite {
 protected:
  void SetUp() override { DropTables("other_program"); }
};

TEST_F(StoreSchemaTest, AnEmptyDatabaseGetsTheTablesOnceAndKeepsThem) {
  PgConnection db(server_->ConnInfo());
  // The second argument is the receiver. An upgrade writes it into every old row: in the version 1
  // test, 9 shows up in each row. Here the database is empty, so only the tables and the single
  // version row, 2, are made.
  PrepareStoreSchema(db, 7);
  EXPECT_EQ(server_->Sql("SELECT version FROM talvero_schema"), "2\n");
  server_->Sql(
      "INSERT INTO talvero_station_line (receiver, id, line) VALUES (7, 1, "
      "'5077 181234E13001005')");
  // A second prepare on tables of the current version must change nothing: the version table still
  // has one row and the line inserted above survives.
  PrepareStoreSchema(db, 7);
  CheckStoreSchema(db);
  EXPECT_EQ(server_->Sql("SELECT count(*) FROM talvero_schema"), "1\n");
  EXPECT_EQ(server_->Sql("SELECT line FROM talvero_station_line"), "5077 181234E13001005\n");
}

TEST_F(StoreSchemaTest, AnotherProgramsTablesBesideOursAreLeftAlone) {
  server_->Sql("CREATE TABLE other_program (id integer); INSERT INTO other_program VALUES (7)");
  PgConnection db(server_->ConnInfo());
  PrepareStoreSchema(db, 7);
  EXPECT_EQ(server_->Sql("SELECT id FROM other_program"), "7\n");
  EXPECT_EQ(server_->Sql("SELECT version FROM talvero_schema"), "2\n");
}

TEST_F(StoreSchemaTest, TablesOfAnotherVersionAreRefusedAndLeftAsTheyAre) {
  struct Case {
    const char* name;
    const char* made;
    // The refusal names these (the versions, or what is missing).
    std::vector<std::string> named;
  };
  // Each case first prepares a good store, then damages it with its made statement; the refusal
  // text must contain every string in named.
  const Case cases[] = {
      {"newer", "UPDATE talvero_schema SET version = 7", {"version 7", "version 2", "newer"}},
      {"unknown", "UPDATE talvero_schema SET version = 0", {"version 0", "version 2", "unknown"}},
      {"two version rows",
       "INSERT INTO talvero_schema VALUES (1)",
       {"2 version rows", "version 2"}},
      {"no version row", "DELETE FROM talvero_schema", {"0 version rows", "version 2"}},
      {"no version table", "DROP TABLE talvero_schema", {"no talvero_schema", "version 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called by hand because TEST_F runs SetUp only once per test, not once per case.
    SetUp();
    PgConnection db(server_->ConnInfo());
    PrepareStoreSchema(db, 7);
    server_->Sql(c.made);
    // Snapshot of the talvero table names, comma-joined, to prove below that the refusal neither
    // made nor dropped a table.
    const std::string before = server_->Sql(
        "SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables WHERE tablename "
        "LIKE 'talvero%'");
    std::optional<std::string> refusal;
    try {
      PrepareStoreSchema(db, 7);
    } catch (const StoreError& e) {
      refusal = e.what();
    }
    // ASSERT and not EXPECT, because the loop below dereferences refusal.
    ASSERT_TRUE(refusal);
    for (const std::string& part : c.named) {
      EXPECT_NE(refusal->find(part), std::string::npos) << *refusal;
    }
    // CheckStoreSchema refuses the same damaged state, and the comparison below shows that neither
    // call touched the tables.
    EXPECT_THROW(CheckStoreSchema(db), StoreError);
    EXPECT_EQ(server_->Sql("SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables "
                           "WHERE tablename LIKE 'talvero%'"),
              before);
  }
}

// The tables of the first version, as a receiver alone made them.
constexpr const char* kVersion1 = R"(
CREATE TABLE talvero_schema (version integer NOT NULL);
INSERT INTO talvero_schema (version) VALUES (1);
CREATE TABLE talvero_station_line (id bigint PRIMARY KEY, line text NOT NULL);
CREATE TABLE talvero_unit (unit integer PRIMARY KEY CHECK (unit BETWEEN 0 AND 65535),
  record bytea NOT NULL CHECK (length(record) = 40));
CREATE TABLE talvero_import (what text PRIMARY KEY, done_at timestamptz NOT NULL DEFAULT now(),
  detail text NOT NULL);
INSERT INTO talvero_station_line VALUES (4, '5077 181234E13001004'), (5, '5077 181234E13001005');
INSERT INTO talvero_unit VALUES (18, decode(repeat('01', 40), 'hex'));
INSERT INTO talvero_import (what, detail) VALUES ('units', '1 unit record(s) of Talvero.db');
)";

// A store of the first version goes to the receiver that opens it, whole, in
// one transaction; an upgrade that fails leaves it as it was.
TEST_F(StoreSchemaTest, AVersion1StoreIsUpgradedWholeOrNotAtAll) {
  // Builds the version 1 layout directly through psql, with two lines, one unit record and one
  // import row.
  server_->Sql(kVersion1);
  // Another program's table where the upgrade makes one: the upgrade fails.
  server_->Sql("CREATE TABLE talvero_receiver (x text)");
  PgConnection db(server_->ConnInfo());
  // The upgrade collides with the existing talvero_receiver and throws. Because it runs in one
  // transaction, the version stays 1 and talvero_station_line gets no receiver column.
  EXPECT_THROW(PrepareStoreSchema(db, 9), StoreError);
  EXPECT_EQ(server_->Sql("SELECT version FROM talvero_schema"), "1\n");
  EXPECT_EQ(server_->Sql("SELECT count(*) FROM information_schema.columns WHERE table_name = "
                         "'talvero_station_line' AND column_name = 'receiver'"),
            "0\n");

  server_->Sql("DROP TABLE talvero_receiver");
  // With the obstacle gone, the same call upgrades. Old rows get receiver 9. The new node and
  // heard_by columns print empty (NULL in unaligned psql output), and change starts at 0.
  PrepareStoreSchema(db, 9);
  CheckStoreSchema(db);
  EXPECT_EQ(server_->Sql("SELECT version FROM talvero_schema"), "2\n");
  EXPECT_EQ(server_->Sql("SELECT receiver, id, line, node FROM talvero_station_line ORDER BY id"),
            "9|4|5077 181234E13001004|\n9|5|5077 181234E13001005|\n");
  EXPECT_EQ(server_->Sql("SELECT receiver, unit, heard_by, change FROM talvero_unit"), "9|18||0\n");
  EXPECT_EQ(server_->Sql("SELECT receiver, what FROM talvero_import"), "9|units\n");
  // Another receiver's rows go beside them under the same numbers.
  server_->Sql("INSERT INTO talvero_station_line (receiver, id, line) VALUES (3, 4, 'x')");
  // The insert of id 4 under receiver 3 succeeds beside receiver 9's id 4, so after the upgrade id
  // alone no longer has to be unique.
  EXPECT_EQ(server_->Sql("SELECT count(*) FROM talvero_station_line WHERE id = 4"), "2\n");
}

// ConnectionStringProblem gives nullopt for an accepted string and a reason otherwise. Multi-host
// key/value and URI forms and a passfile are accepted; syntax errors, unknown keys and any inline
// password are refused.
TEST(ConnectionString, IsRefusedWhenLibpqCannotReadItOrItHoldsAPassword) {
  struct Case {
    const char* conninfo;
    bool taken;
  };
  const Case cases[] = {
      {"host=127.0.0.1 port=5432 user=postgres dbname=postgres", true},
      {"host=a,b port=5432,5433 target_session_attrs=read-write", true},
      {"postgresql://talvero@db1,db2/talvero?target_session_attrs=read-write", true},
      {"passfile=/etc/talvero/pgpass host=db", true},
      {"host=127.0.0.1 port", false},
      {"hots=127.0.0.1", false},
      {"host=db password=secret", false},
      {"postgresql://talvero:secret@db/talvero", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conninfo);
    const std::optional<std::string> problem = ConnectionStringProblem(c.conninfo);
    // problem is empty exactly when the string is taken.
    EXPECT_EQ(!problem, c.taken) << problem.value_or("");
  }
  // The refusal of an inline password points to passfile.
  EXPECT_NE(ConnectionStringProblem("host=db password=secret")->find("passfile"),
            std::string::npos);
}

TEST(ByteaText, GoesThereAndBack) {
  const std::string bytes("\x00\x01\x7f\x80\xff 5", 7);
  // Worked example: bytes 00 01 7f 80 ff, then a space (0x20) and '5' (0x35), become \x followed
  // by two lowercase hex digits per byte.
  EXPECT_EQ(ByteaText(bytes), "\\x00017f80ff2035");
  EXPECT_EQ(ByteaBytes(ByteaText(bytes)), bytes);
  // Refused: text without the \x prefix, an odd number of hex digits, and non-hex digits.
  for (const char* bad : {"0001", "\\x0", "\\xzz"}) {
    EXPECT_THROW(ByteaBytes(bad), StoreError) << bad;
  }
  EXPECT_EQ(ArrayLiteral({"a\"b", "c\\d", ""}), "{\"a\\\"b\",\"c\\\\d\",\"\"}");
}

}  // namespace
}  // namespace talvero
