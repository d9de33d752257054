// The store's reads: the unfinished queue at start and the history's pages.
#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "app/store/database.h"
#include "app/store/store.h"

namespace dabori {

using store_detail::Database;
using store_detail::Statement;

namespace {

// read_row picks these columns by position, from seq at 0 to finished at 14, so a change of order
// here has to be made there too.
constexpr const char* COLUMNS =
    "SELECT seq, id, url, title, options, state, stage, phase, files, error, warning, size, height, created, finished "
    "FROM jobs ";

constexpr const char* FINAL_STAGES[] = {"done", "skipped", "partial", "failed", "canceled"};

StoredJob read_row(const Statement& row) {
  StoredJob job;
  job.id = row.text(1);
  job.url = row.text(2);
  job.title = row.text(3);
  job.options = parse_json(row.text(4));
  // Whatever was stored, options leaves here as an object.
  if (!job.options.is_object()) job.options = Json::object();
  job.state = row.text(5);
  job.stage = row.text(6);
  job.phase = row.text(7);
  const Json files = parse_json(row.text(8));
  if (files.is_array()) {
    for (const Json& file : files) {
      if (file.is_string()) job.files.push_back(file.get<std::string>());
    }
  }
  job.error = row.text(9);
  job.warning = row.text(10);
  job.size = row.integer(11);
  if (!row.is_null(12)) job.height = row.integer(12);
  job.created = row.real(13);
  if (!row.is_null(14)) job.finished = row.real(14);
  return job;
}

// "finished/seq" of the last entry of a page; the finished time is written exactly.
std::string cursor_of(double finished, long long seq) {
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double:
  // 1700000000.25 with seq 42 becomes "1700000000.25/42". A rounded time could make the next page
  // repeat or skip entries.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, finished);
  std::string text(buffer, end);
  text += '/';
  text += std::to_string(seq);
  return text;
}

struct Cursor {
  double finished = 0;
  long long seq = 0;
};

Cursor parse_cursor(const std::string& text) {
  const auto slash = text.find('/');
  Cursor cursor;
  if (slash != std::string::npos) {
    const char* first = text.data();
    const auto time = std::from_chars(first, first + slash, cursor.finished);
    const auto seq = std::from_chars(first + slash + 1, first + text.size(), cursor.seq);
    // Each number must fill its whole side of the slash: "12.5/7" is read, while "12.5/7x" stops
    // at the x and is refused, as is text without a slash.
    if (time.ec == std::errc() && time.ptr == first + slash && seq.ec == std::errc() && seq.ptr == first + text.size()) {
      return cursor;
    }
  }
  throw std::invalid_argument("bad history cursor");
}

// A LIKE pattern that matches the text anywhere, its own % and _ taken literally.
std::string contains_pattern(const std::string& text) {
  std::string pattern = "%";
  for (char c : text) {
    // "50%_a" becomes "%50\%\_a%". This relies on the ESCAPE '\' clause beside each LIKE in
    // history().
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

}  // namespace

std::vector<StoredJob> Store::unfinished() {
  std::lock_guard<std::mutex> guard(read_mutex_);
  // A store in memory has no reader, because a second ":memory:" connection would open its own
  // empty database; its reads go through the writer's connection.
  Database& db = reader_db_ ? *reader_db_ : *writer_db_;
  Statement rows = db.prepare(std::string(COLUMNS) + "WHERE finished IS NULL ORDER BY seq");
  std::vector<StoredJob> jobs;
  while (rows.step()) jobs.push_back(read_row(rows));
  return jobs;
}

std::optional<StoredJob> Store::entry(const std::string& id) {
  std::lock_guard<std::mutex> guard(read_mutex_);
  Database& db = reader_db_ ? *reader_db_ : *writer_db_;
  Statement row = db.prepare(std::string(COLUMNS) + "WHERE id = ?1");
  row.bind(1, id);
  if (!row.step()) return std::nullopt;
  return read_row(row);
}

HistoryPage Store::history(const HistoryQuery& query) {
  if (!query.outcome.empty() && std::find(std::begin(FINAL_STAGES), std::end(FINAL_STAGES), query.outcome) ==
                                    std::end(FINAL_STAGES)) {
    throw std::invalid_argument("unknown outcome");
  }
  const int limit = std::clamp(query.limit, 1, MAX_PAGE);
  std::string sql = std::string(COLUMNS) + "WHERE finished IS NOT NULL";
  if (!query.outcome.empty()) sql += " AND stage = ?1";
  if (!query.search.empty()) sql += " AND (title LIKE ?2 ESCAPE '\\' OR url LIKE ?2 ESCAPE '\\')";
  // Row values compare finished first and seq on a tie, as the ORDER BY does, so the page starts
  // right after the cursor's entry: after (20.5, 8) comes (20.5, 7) if there is one. Parameters
  // are numbered, so a filter left out does not shift the others.
  if (!query.cursor.empty()) sql += " AND (finished, seq) < (?3, ?4)";
  sql += " ORDER BY finished DESC, seq DESC LIMIT ?5";

  std::lock_guard<std::mutex> guard(read_mutex_);
  Database& db = reader_db_ ? *reader_db_ : *writer_db_;
  Statement rows = db.prepare(sql);
  if (!query.outcome.empty()) rows.bind(1, query.outcome);
  if (!query.search.empty()) rows.bind(2, contains_pattern(query.search));
  if (!query.cursor.empty()) {
    const Cursor cursor = parse_cursor(query.cursor);
    rows.bind(3, cursor.finished).bind(4, cursor.seq);
  }
  // One row more than the page holds shows whether another page follows: with a limit of 50, a
  // 51st row makes the loop build next from the 50th entry and stop without returning the extra
  // row.
  rows.bind(5, static_cast<long long>(limit) + 1);
  HistoryPage page;
  long long last_seq = 0;
  while (rows.step()) {
    if (static_cast<int>(page.entries.size()) == limit) {
      // finished has a value here because the query takes only rows where it is not NULL.
      page.next = cursor_of(*page.entries.back().finished, last_seq);
      break;
    }
    last_seq = rows.integer(0);
    page.entries.push_back(read_row(rows));
  }
  return page;
}

}  // namespace dabori
