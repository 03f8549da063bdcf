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

class StoreSchemaTest : public DatabaseSuite {
 protected:
  void SetUp() override { DropTables("other_program"); }
};

TEST_F(StoreSchemaTest, AnEmptyDatabaseGetsTheTablesOnceAndKeepsThem) {
  PgConnection db(server_->ConnInfo());
  PrepareStoreSchema(db);
  EXPECT_EQ(server_->Sql("SELECT version FROM talvero_schema"), "1\n");
  server_->Sql("INSERT INTO talvero_station_line VALUES (1, '5077 181234E13001005')");
  PrepareStoreSchema(db);
  CheckStoreSchema(db);
  EXPECT_EQ(server_->Sql("SELECT count(*) FROM talvero_schema"), "1\n");
  EXPECT_EQ(server_->Sql("SELECT line FROM talvero_station_line"), "5077 181234E13001005\n");
}

TEST_F(StoreSchemaTest, AnotherProgramsTablesBesideOursAreLeftAlone) {
  server_->Sql("CREATE TABLE other_program (id integer); INSERT INTO other_program VALUES (7)");
  PgConnection db(server_->ConnInfo());
  PrepareStoreSchema(db);
  EXPECT_EQ(server_->Sql("SELECT id FROM other_program"), "7\n");
  EXPECT_EQ(server_->Sql("SELECT version FROM talvero_schema"), "1\n");
}

TEST_F(StoreSchemaTest, TablesOfAnotherVersionAreRefusedAndLeftAsTheyAre) {
  struct Case {
    const char* name;
    const char* made;
    // The refusal names these (the versions, or what is missing).
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"newer", "UPDATE talvero_schema SET version = 7", {"version 7", "version 1", "newer"}},
      {"unknown", "UPDATE talvero_schema SET version = 0", {"version 0", "version 1", "unknown"}},
      {"two version rows",
       "INSERT INTO talvero_schema VALUES (1)",
       {"2 version rows", "version 1"}},
      {"no version row", "DELETE FROM talvero_schema", {"0 version rows", "version 1"}},
      {"no version table", "DROP TABLE talvero_schema", {"no talvero_schema", "version 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    PgConnection db(server_->ConnInfo());
    PrepareStoreSchema(db);
    server_->Sql(c.made);
    const std::string before = server_->Sql(
        "SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables WHERE tablename "
        "LIKE 'talvero%'");
    std::optional<std::string> refusal;
    try {
      PrepareStoreSchema(db);
    } catch (const StoreError& e) {
      refusal = e.what();
    }
    ASSERT_TRUE(refusal);
    for (const std::string& part : c.named) {
      EXPECT_NE(refusal->find(part), std::string::npos) << *refusal;
    }
    EXPECT_THROW(CheckStoreSchema(db), StoreError);
    EXPECT_EQ(server_->Sql("SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables "
                           "WHERE tablename LIKE 'talvero%'"),
              before);
  }
}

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
    EXPECT_EQ(!problem, c.taken) << problem.value_or("");
  }
  EXPECT_NE(ConnectionStringProblem("host=db password=secret")->find("passfile"),
            std::string::npos);
}

TEST(ByteaText, GoesThereAndBack) {
  const std::string bytes("\x00\x01\x7f\x80\xff 5", 7);
  EXPECT_EQ(ByteaText(bytes), "\\x00017f80ff2035");
  EXPECT_EQ(ByteaBytes(ByteaText(bytes)), bytes);
  for (const char* bad : {"0001", "\\x0", "\\xzz"}) {
    EXPECT_THROW(ByteaBytes(bad), StoreError) << bad;
  }
  EXPECT_EQ(ArrayLiteral({"a\"b", "c\\d", ""}), "{\"a\\\"b\",\"c\\\\d\",\"\"}");
}

}  // namespace
}  // namespace talvero
