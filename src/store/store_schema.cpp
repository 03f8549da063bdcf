#include "store/store_schema.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>

namespace talvero {
namespace {

// Taken for the transaction that makes or upgrades the tables: "talv" as a number.
constexpr std::string_view kSchemaLock = "SELECT pg_advisory_xact_lock(1952541814)";

// The tables of version 1. talvero_station_line: the lines waiting for the
// monitoring software, oldest first by id. talvero_unit: the unit records in
// the 40-byte layout of Talvero.db. talvero_import: what was taken over from a
// receiver's home folder, once.
constexpr std::string_view kCreateVersion1 = R"(
CREATE TABLE talvero_schema (
  version integer NOT NULL
);
INSERT INTO talvero_schema (version) VALUES (1);
CREATE TABLE talvero_station_line (
  id bigint PRIMARY KEY,
  line text NOT NULL
);
CREATE TABLE talvero_unit (
  unit integer PRIMARY KEY CHECK (unit BETWEEN 0 AND 65535),
  record bytea NOT NULL CHECK (length(record) = 40)
);
CREATE TABLE talvero_import (
  what text PRIMARY KEY,
  done_at timestamptz NOT NULL DEFAULT now(),
  detail text NOT NULL
);
)";

// Version 2: receivers share the store. Every row belongs to a receiver (its
// ReceiverNumber); the rows a version-1 store holds go to the receiver that
// upgrades it ({0} below), the only one that used it. talvero_receiver numbers
// each receiver's lines and unit changes in the order their transactions
// commit (its row is locked until then), so a reader that asks for what is
// newer than the last number it saw misses nothing. talvero_node: the
// receivers of the pair and when each last renewed; talvero_lease: which one
// writes to the monitoring software, until when by the database's clock.
constexpr std::string_view kUpgradeTo2 = R"(
ALTER TABLE talvero_station_line ADD COLUMN receiver integer NOT NULL DEFAULT {0},
  ADD COLUMN node text NOT NULL DEFAULT '';
ALTER TABLE talvero_station_line ALTER COLUMN receiver DROP DEFAULT,
  DROP CONSTRAINT talvero_station_line_pkey, ADD PRIMARY KEY (receiver, id);
ALTER TABLE talvero_unit ADD COLUMN receiver integer NOT NULL DEFAULT {0},
  ADD COLUMN heard_by text NOT NULL DEFAULT '', ADD COLUMN change bigint NOT NULL DEFAULT 0;
ALTER TABLE talvero_unit ALTER COLUMN receiver DROP DEFAULT,
  DROP CONSTRAINT talvero_unit_pkey, ADD PRIMARY KEY (receiver, unit);
CREATE INDEX talvero_unit_change ON talvero_unit (receiver, change);
ALTER TABLE talvero_import ADD COLUMN receiver integer NOT NULL DEFAULT {0};
ALTER TABLE talvero_import ALTER COLUMN receiver DROP DEFAULT,
  DROP CONSTRAINT talvero_import_pkey, ADD PRIMARY KEY (receiver, what);
CREATE TABLE talvero_receiver (
  receiver integer PRIMARY KEY,
  next_number bigint NOT NULL
);
CREATE TABLE talvero_node (
  receiver integer NOT NULL,
  node text NOT NULL,
  instance text NOT NULL,
  seen_at timestamptz NOT NULL,
  PRIMARY KEY (receiver, node)
);
CREATE TABLE talvero_lease (
  receiver integer PRIMARY KEY,
  holder text NOT NULL,
  instance text NOT NULL,
  expires_at timestamptz NOT NULL,
  since timestamptz NOT NULL
);
)";

constexpr std::array<std::string_view, 7> kTables = {
    "talvero_schema",   "talvero_station_line", "talvero_unit", "talvero_import",
    "talvero_receiver", "talvero_node",         "talvero_lease"};

bool TableExists(PgConnection& connection, std::string_view table) {
  const PgResult result =
      connection.Exec("SELECT to_regclass($1) IS NOT NULL", {std::string(table)});
  return result.Text(0, 0) == "t";
}

// The version the tables have; 0 when there are none of ours at all.
int VersionOf(PgConnection& connection) {
  if (!TableExists(connection, "talvero_schema")) {
    for (const std::string_view table : kTables) {
      if (TableExists(connection, table)) {
        throw StoreError(fmt::format(
            "the store has the table {} but no talvero_schema with its version: it was not made "
            "by this program (version {}), or was damaged; refusing to use it",
            table, kStoreSchemaVersion));
      }
    }
    return 0;
  }
  const PgResult rows = connection.Exec("SELECT version FROM talvero_schema");
  if (rows.Rows() != 1 || rows.IsNull(0, 0)) {
    throw StoreError(fmt::format(
        "the store's talvero_schema holds {} version rows instead of one: its version is unknown "
        "to this program (version {}); refusing to use it",
        rows.Rows(), kStoreSchemaVersion));
  }
  const std::string text = rows.Text(0, 0);
  const int version = std::stoi(text);
  if (version > kStoreSchemaVersion) {
    throw StoreError(fmt::format(
        "the store's tables are of version {}, newer than version {} that this program knows: a "
        "newer Talvero made them; refusing to use them",
        version, kStoreSchemaVersion));
  }
  if (version < 1) {
    throw StoreError(fmt::format(
        "the store's tables are of version {}, unknown to this program (version {}); refusing "
        "to use them",
        version, kStoreSchemaVersion));
  }
  return version;
}

}  // namespace

void PrepareStoreSchema(PgConnection& connection, int receiver) {
  PgTransaction transaction(connection);
  connection.Exec(std::string(kSchemaLock));
  const int version = VersionOf(connection);
  if (version == kStoreSchemaVersion) {
    return;
  }
  if (version == 0) {
    connection.Exec(std::string(kCreateVersion1));
  }
  if (version <= 1) {
    connection.Exec(fmt::format(kUpgradeTo2, receiver));
  }
  connection.Exec("UPDATE talvero_schema SET version = $1", {std::to_string(kStoreSchemaVersion)});
  transaction.Commit();
}

void CheckStoreSchema(PgConnection& connection) {
  const int version = VersionOf(connection);
  if (version != kStoreSchemaVersion) {
    throw StoreError(fmt::format(
        "the store's tables are of version {}, not of version {} that this program writes", version,
        kStoreSchemaVersion));
  }
}

}  // namespace talvero
