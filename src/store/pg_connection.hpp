#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// libpq's types, without its header in every file that sees a connection.
struct pg_conn;
struct pg_result;

namespace talvero {

// A failure of the store: libpq's own words, or ours.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why libpq refuses a connection string, or nothing when it takes it. A
// password in it is refused too: the string stands in the process's arguments,
// where every user of the machine may read it (a passfile keeps it instead).
std::optional<std::string> ConnectionStringProblem(const std::string& conninfo);

// One result of a statement; freed with the object.
class PgResult {
 public:
  explicit PgResult(pg_result* result) : result_(result) {}
  ~PgResult();
  PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  PgResult& operator=(PgResult&&) = delete;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  int Rows() const;
  std::string Text(int row, int column) const;
  bool IsNull(int row, int column) const;

 private:
  pg_result* result_;
};

// One connection to PostgreSQL, used by one thread. Every call throws
// StoreError when the statement fails or the connection is lost.
class PgConnection {
 public:
  // Connects with the connection string (several hosts allowed); a connect
  // timeout and keepalives apply unless the string sets its own.
  explicit PgConnection(const std::string& conninfo);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PgResult Exec(const std::string& sql);
  // Parameters as text; a missing one is NULL.
  PgResult Exec(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  // Whether the connection still works; a broken one is made anew.
  bool Usable() const;
  // "dbname at host:port", for the log: never the password.
  std::string Where() const;

 private:
  PgResult Checked(pg_result* result, std::string_view sql);

  pg_conn* conn_ = nullptr;
};

// A transaction of its own: rolled back unless committed.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& connection);
  ~PgTransaction();
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;
  void Commit();

 private:
  PgConnection& connection_;
  bool open_ = true;
};

// bytea's hex text ("\x0102...") of the bytes, and back; throws StoreError
// for text that is not that.
std::string ByteaText(std::string_view bytes);
std::string ByteaBytes(std::string_view text);
// An array literal of texts ("{"a","b"}") for unnest.
std::string ArrayLiteral(const std::vector<std::string>& items);

}  // namespace talvero
