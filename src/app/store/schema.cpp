#include "app/store/schema.h"

#include <string>

#include <sqlite3.h>

namespace dabori::store_detail {

namespace {

// Version 1: the jobs in queue order (seq), each with its options and outcome.
constexpr const char* VERSION_1 = R"(
CREATE TABLE jobs(
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  url TEXT NOT NULL,
  title TEXT NOT NULL,
  options TEXT NOT NULL,
  state TEXT NOT NULL,
  phase TEXT NOT NULL,
  files TEXT NOT NULL,
  error TEXT NOT NULL,
  warning TEXT NOT NULL,
  size INTEGER NOT NULL,
  created REAL NOT NULL,
  finished REAL
);
)";

// Version 2: the stage (what a done job turned out to be) and the real height, and an
// index for the history's newest-first pages.
constexpr const char* VERSION_2 = R"(
ALTER TABLE jobs ADD COLUMN stage TEXT NOT NULL DEFAULT '';
ALTER TABLE jobs ADD COLUMN height INTEGER;
UPDATE jobs SET stage = CASE state
  WHEN 'error' THEN 'failed'
  WHEN 'done' THEN CASE WHEN warning <> '' THEN 'partial' ELSE 'done' END
  ELSE state END;
CREATE INDEX jobs_history ON jobs(finished DESC, seq DESC) WHERE finished IS NOT NULL;
)";

constexpr const char* STEPS[] = {VERSION_1, VERSION_2};
static_assert(std::size(STEPS) == SCHEMA_VERSION);

int user_version(Database& db) {
  Statement query = db.prepare("PRAGMA user_version");
  query.step();
  return static_cast<int>(query.integer(0));
}

}  // namespace

void create_version(Database& db, int version) {
  db.transaction([&] {
    for (int step = 0; step < version; ++step) db.exec(STEPS[step]);
    db.exec("PRAGMA user_version = " + std::to_string(version));
  });
}

void prepare_schema(Database& db) {
  // Reading the header first: a file that is no database fails here, before anything is
  // written to it.
  int version = user_version(db);
  if (version > SCHEMA_VERSION) throw DbError(SQLITE_FORMAT, "SQLite: a newer program's database");
  {
    Statement journal = db.prepare("PRAGMA journal_mode = WAL");
    // A file whose folder cannot take the log beside it stays in its old mode.
    if (journal.step() && journal.text(0) != "wal" && journal.text(0) != "memory") {
      throw DbError(SQLITE_READONLY, "SQLite: journal mode " + journal.text(0));
    }
  }
  // A commit reaches the disk before the page is told: a power cut keeps it.
  db.exec("PRAGMA synchronous = FULL");
  while (version < SCHEMA_VERSION) {
    db.transaction([&] {
      db.exec(STEPS[version]);
      db.exec("PRAGMA user_version = " + std::to_string(version + 1));
    });
    ++version;
  }
  // A damaged page shows itself now rather than at the first write.
  Statement check = db.prepare("PRAGMA quick_check");
  if (check.step() && check.text(0) != "ok") throw DbError(SQLITE_CORRUPT, "SQLite: " + check.text(0));
}

}  // namespace dabori::store_detail
