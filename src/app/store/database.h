// A thin owner of one SQLite connection and its statements; failures throw DbError.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/path_text.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dabori::store_detail {

class DbError : public std::runtime_error {
 public:
  DbError(int code, const std::string& what) : std::runtime_error(what), code(code) {}
  const int code;  // the primary SQLite result code
  bool disk_full() const;
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds by position, from 1.
  Statement& bind(int at, std::string_view text);
  Statement& bind(int at, long long value);
  Statement& bind(int at, double value);
  Statement& bind_null(int at);
  // True while a row is there to read.
  bool step();
  void run() { while (step()) {} }
  void reset();

  std::string text(int column) const;
  long long integer(int column) const;
  double real(int column) const;
  bool is_null(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens or creates the file; ":memory:" gives a private database in memory.
  explicit Database(const fs::path& file);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  long long changes() const;

  // Runs `work` inside one write transaction, rolled back when it throws.
  template <class F>
  void transaction(F&& work) {
    exec("BEGIN IMMEDIATE");
    try {
      work();
      exec("COMMIT");
    } catch (...) {
      rollback();
      throw;
    }
  }

 private:
  void rollback() noexcept;
  sqlite3* db_ = nullptr;
};

[[noreturn]] void throw_error(sqlite3* db, int code);

}  // namespace dabori::store_detail
