#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/postgres_server.hpp"

namespace talvero {

// A suite of tests on one PostgreSQL of its own, started once for the suite;
// every test starts without the receiver's tables (and without those named
// in alsoDrop).
class DatabaseSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<testing::PostgresServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  void DropTables(const std::string& alsoDrop = {}) {
    server_->Sql(
        "DROP TABLE IF EXISTS talvero_schema, talvero_station_line, talvero_unit, "
        "talvero_import, talvero_receiver, talvero_node, talvero_lease" +
        (alsoDrop.empty() ? std::string() : ", " + alsoDrop) + " CASCADE");
  }

  static inline std::unique_ptr<testing::PostgresServer> server_;
};

}  // namespace talvero
