/*
 * Wraps libpq in four parts: a connection that throws StoreError on any failed statement, a result
 * owner that clears the result, a transaction that rolls back unless committed, and text
 * conversions for bytea and array parameters. Each libpq error text passes through Message so it
 * fits on one log line. Checked names a failed statement by its first word.
 */
#include "store/pg_connection.hpp"

#include <libpq-fe.h>

#include <fmt/format.h>

#include <array>
#include <memory>

#include "protocol/hex_text.hpp"

namespace talvero {
namespace {

// libpq's message on one line: its line breaks and indents become one blank.
std::string Message(const char* text) {
  std::string message;
  bool blank = false;
  for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
    // Runs of whitespace become one blank and leading ones vanish, so "FATAL:\n  no host" gives
    // "FATAL: no host".
    if (*c == '\n' || *c == '\t' || *c == '\r' || *c == ' ') {
      blank = true;
      continue;
    }
    if (blank && !message.empty()) {
      message += ' ';
    }
    blank = false;
    message += *c;
  }
  return message.empty() ? "unknown failure" : message;
}

}  // namespace

std::optional<std::string> ConnectionStringProblem(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (options == nullptr) {
    std::string why = error != nullptr ? Message(error) : "it cannot be read";
    PQfreemem(error);
    return why;
  }
  bool password = false;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    // Only a non-empty password counts; an empty password= is let through.
    password |= std::string_view(option->keyword) == "password" && option->val != nullptr &&
                option->val[0] != '\0';
  }
  PQconninfoFree(options);
  if (password) {
    return std::string(
        "it holds a password, which every user of the machine could read in the process list: "
        "keep it in a passfile (~/.pgpass or passfile=FILE)");
  }
  return std::nullopt;
}

PgResult::~PgResult() {
  PQclear(result_);
}

int PgResult::Rows() const {
  return PQntuples(result_);
}

std::string PgResult::Text(int row, int column) const {
  return std::string(PQgetvalue(result_, row, column),
                     static_cast<size_t>(PQgetlength(result_, row, column)));
}

bool PgResult::IsNull(int row, int column) const {
  return PQgetisnull(result_, row, column) != 0;
}

PgConnection::PgConnection(const std::string& conninfo) {
  // Later values win: the string's own settings override these defaults.
  const std::array<const char*, 8> keywords = {"connect_timeout",
                                               "keepalives_idle",
                                               "keepalives_interval",
                                               "keepalives_count",
                                               "tcp_user_timeout",
                                               "application_name",
                                               "dbname",
                                               nullptr};
  // The defaults are a 5 s connect timeout and keepalive probes after 5 s idle, every 2 s, with 3
  // misses allowed. Data left unacknowledged is given up after 15000 ms.
  const std::array<const char*, 8> values = {
      "5", "5", "2", "3", "15000", "talvero", conninfo.c_str(), nullptr};
  // The 1 makes libpq expand the dbname entry, which here is the whole connection string; a null
  // result comes only from allocation failure.
  conn_ = PQconnectdbParams(keywords.data(), values.data(), 1);
  if (conn_ == nullptr) {
    throw StoreError("cannot connect to the store: out of memory");
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string why = Message(PQerrorMessage(conn_));
    // A failed connection still has to be freed with PQfinish.
    PQfinish(conn_);
    conn_ = nullptr;
    throw StoreError("cannot connect to the store: " + why);
  }
  // The server's notices (a shutdown announced, say) are not for standard
  // error: what matters fails the statement and is reported there.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() {
  PQfinish(conn_);
}

PgResult PgConnection::Checked(pg_result* result, std::string_view sql) {
  // Wrapped first, so the result is cleared also when the error below is thrown.
  PgResult held(result);
  const ExecStatusType status = PQresultStatus(result);
  // For a null result libpq reports a fatal status, and the error text then comes from the
  // connection.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const std::string why =
        Message(result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
    // Only the first word of the statement goes into the error: "INSERT INTO ..." gives "INSERT
    // failed: ...".
    const std::string_view first = sql.substr(0, sql.find_first_of(" \n"));
    throw StoreError(fmt::format("{} failed: {}", first, why));
  }
  return held;
}

PgResult PgConnection::Exec(const std::string& sql) {
  return Checked(PQexec(conn_, sql.c_str()), sql);
}

PgResult PgConnection::Exec(const std::string& sql,
                            const std::vector<std::optional<std::string>>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const std::optional<std::string>& param : params) {
    // The pointers stay valid while params lives, which covers the call; with no types given and
    // text format, the server infers each parameter's type.
    values.push_back(param ? param->c_str() : nullptr);
  }
  return Checked(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                              values.data(), nullptr, nullptr, 0),
                 sql);
}

bool PgConnection::Usable() const {
  return PQstatus(conn_) == CONNECTION_OK;
}

std::string PgConnection::Where() const {
  return fmt::format("database {} at {}:{}", PQdb(conn_), PQhost(conn_), PQport(conn_));
}

PgTransaction::PgTransaction(PgConnection& connection) : connection_(connection) {
  connection_.Exec("BEGIN");
}

PgTransaction::~PgTransaction() {
  if (open_ && connection_.Usable()) {
    try {
      connection_.Exec("ROLLBACK");
    } catch (const StoreError&) {
      // The connection is broken: the server rolls back by itself.
    }
  }
}

void PgTransaction::Commit() {
  // Cleared before COMMIT, so a failing COMMIT is not followed by a ROLLBACK from the destructor.
  open_ = false;
  connection_.Exec("COMMIT");
}

std::string ByteaText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "\\x";
  text.reserve(2 + bytes.size() * 2);
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    // High nibble first, then low: byte 0xA5 becomes "a5", giving two lowercase digits per byte
    // after the prefix.
    text += kDigits[value >> 4];
    text += kDigits[value & 0x0F];
  }
  return text;
}

std::string ByteaBytes(std::string_view text) {
  // An odd length would leave half a byte, and the two-character prefix keeps every valid length
  // even.
  if (!text.starts_with("\\x") || text.size() % 2 != 0) {
    throw StoreError("a bytea value that is not hex text");
  }
  std::string bytes;
  bytes.reserve(text.size() / 2 - 1);
  for (size_t at = 2; at < text.size(); at += 2) {
    const uint8_t high = HexDigitValue(text[at]);
    const uint8_t low = HexDigitValue(text[at + 1]);
    // Any value above 15 from HexDigitValue counts as a character that is not hex.
    if (high > 15 || low > 15) {
      throw StoreError("a bytea value that is not hex text");
    }
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

std::string ArrayLiteral(const std::vector<std::string>& items) {
  std::string literal = "{";
  for (const std::string& item : items) {
    if (literal.size() > 1) {
      literal += ',';
    }
    literal += '"';
    for (const char c : item) {
      // Inside double quotes only the quote and the backslash need a backslash: items a"b and c
      // give {"a\"b","c"}, and no items give {}.
      if (c == '"' || c == '\\') {
        literal += '\\';
      }
      literal += c;
    }
    literal += '"';
  }
  literal += '}';
  return literal;
}

}  // namespace talvero
