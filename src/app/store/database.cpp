/*
 * Wraps SQLite's C calls so that handles are released by destructors and a failing open, prepare,
 * bind, step or exec throws DbError. A Statement is prepared on a connection, bound by position,
 * then stepped until no row is left. It keeps the raw connection pointer for its error messages,
 * so it must not be used once its Database is gone.
 */
#include "app/store/database.h"

#include <sqlite3.h>

namespace dabori::store_detail {

namespace {

// Long enough for our own writer's commit, short enough that a file another program holds
// does not hold up the start for long.
constexpr int BUSY_WAIT_MS = 2000;

void check(sqlite3* db, int code) {
  if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE) throw_error(db, code);
}

}  // namespace

void throw_error(sqlite3* db, int code) {
  // The low byte of a result code is its primary code: SQLITE_IOERR_READ is 266, and 266 & 0xff
  // gives 10, SQLITE_IOERR.
  const int primary = code & 0xff;
  std::string what = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw DbError(primary, "SQLite: " + what);
}

bool DbError::disk_full() const { return code == SQLITE_FULL; }

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  check(db_, sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int at, std::string_view text) {
  check(db_, sqlite3_bind_text(stmt_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind(int at, long long value) {
  check(db_, sqlite3_bind_int64(stmt_, at, value));
  return *this;
}

Statement& Statement::bind(int at, double value) {
  check(db_, sqlite3_bind_double(stmt_, at, value));
  return *this;
}

Statement& Statement::bind_null(int at) {
  check(db_, sqlite3_bind_null(stmt_, at));
  return *this;
}

bool Statement::step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  throw_error(db_, code);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::text(int column) const {
  // The text is fetched before its length because fetching may convert the value to UTF-8, and the
  // length must be that of the converted bytes. A NULL column reads as an empty string.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

long long Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }
bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Database::Database(const fs::path& file) {
  const std::string name = file == ":memory:" ? std::string(":memory:") : to_utf8(file);
  const int code = sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
  if (code != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. The close is done by
    // hand because a constructor that throws never reaches its destructor.
    DbError error(code & 0xff, std::string("SQLite: ") + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code)));
    sqlite3_close(db_);
    throw error;
  }
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_busy_timeout(db_, BUSY_WAIT_MS);
}

Database::~Database() { sqlite3_close_v2(db_); }

void Database::exec(std::string_view sql) {
  const std::string text(sql);
  check(db_, sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr));
}

long long Database::changes() const { return sqlite3_changes64(db_); }

void Database::rollback() noexcept {
  // SQLite ends the transaction by itself after some errors, such as a full disk; autocommit is
  // then back on and a ROLLBACK would only fail.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace dabori::store_detail
