#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace talvero::testing {

// A PostgreSQL 15 of the test's own, from Debian's postgresql-15: a cluster
// made by initdb in a temporary folder, started on a free port of 127.0.0.1
// (trust authentication, the user postgres), stopped and removed with the
// object. PostgreSQL refuses to run as root: a test run as root runs it as
// the unprivileged user postgres that the package makes.
//
// Throws std::runtime_error when it cannot be made or started, missing
// binaries included: a test of the store fails then, it does not skip.
class PostgresServer {
 public:
  static constexpr const char* kBinDir = "/usr/lib/postgresql/15/bin";

  // A standby of another server: a base backup that follows it by streaming
  // replication, under the name the primary knows it by (its cluster_name).
  struct StandbyOf {
    const PostgresServer& primary;
    std::string name;
  };

  PostgresServer();
  explicit PostgresServer(const StandbyOf& standby);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  uint16_t Port() const { return port_; }
  // A libpq connection string for the database postgres.
  std::string ConnInfo() const;
  // Stops the server at once (as a crash would) and starts it again.
  void Stop();
  void Start();
  // Makes a standby the primary (pg_ctl promote), once it takes writes.
  void Promote();
  // Runs the statements with psql; gives what they print, unaligned, one row
  // a line, without headers. Throws when psql fails.
  std::string Sql(const std::string& sql) const;

 private:
  // An empty folder for the cluster that the user postgres owns when this
  // process is root.
  void MakeDataFolder();
  // Runs the program of the cluster's binaries with the arguments, as the
  // user postgres when this process is root; throws with its output when it fails.
  std::string Run(const std::string& program, const std::vector<std::string>& args) const;

  TempDir dir_;
  std::filesystem::path data_;
  uint16_t port_ = 0;
  std::string options_;  // for the server's command line, beside its port and folder
  bool running_ = false;
};

// A primary and its synchronous standby on 127.0.0.1, as a redundant pair
// runs them: every commit on the primary returns only once the standby has
// it (synchronous_standby_names names the standby, synchronous_commit = on).
// Either may be stopped at once, and the standby promoted.
class PostgresPair {
 public:
  // Throws std::runtime_error when the standby is not synchronous in time.
  PostgresPair();

  PostgresServer& Primary() { return primary_; }
  PostgresServer& Standby() { return standby_; }
  // Both hosts, the writable one taken: libpq's way to follow a promotion.
  std::string ConnInfo() const;

 private:
  PostgresServer primary_;
  PostgresServer standby_;
};

}  // namespace talvero::testing
