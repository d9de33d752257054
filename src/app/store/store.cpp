// The store's opening (with its faults), its writer thread and its keeper of job events.
#include "app/store/store.h"

#include <sqlite3.h>

#include <algorithm>

#include "app/store/database.h"
#include "app/store/schema.h"
#include "base/clock.h"
#include "base/failure.h"

namespace dabori {

using store_detail::Database;
using store_detail::DbError;
using store_detail::Statement;

namespace {

// A known id keeps its row, and with it seq and created, so a saved job holds its place in the
// queue. A missing height does not wipe a known one, and the first finished time stays: a job
// finished at 100.5 and saved again with 200.0 keeps 100.5.
constexpr const char* UPSERT = R"(
INSERT INTO jobs(id, url, title, options, state, stage, phase, files, error, warning, size, height, created, finished)
VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)
ON CONFLICT(id) DO UPDATE SET
  url = excluded.url, title = excluded.title, options = excluded.options, state = excluded.state,
  stage = excluded.stage, phase = excluded.phase, files = excluded.files, error = excluded.error,
  warning = excluded.warning, size = excluded.size, height = COALESCE(excluded.height, jobs.height),
  finished = COALESCE(jobs.finished, excluded.finished)
)";

std::string reason_of(const DbError& e) {
  switch (e.code) {
    case SQLITE_NOTADB: return "데이터베이스 파일이 아닙니다";
    case SQLITE_CORRUPT: return "파일이 손상되었습니다";
    case SQLITE_FORMAT: return "더 새로운 버전의 다보리가 만든 파일입니다";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "다른 프로그램이 파일을 잠그고 있습니다";
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM: return "파일이나 폴더에 쓸 수 없습니다";
    default: return e.what();
  }
}

// Local time as SQLite reads it, for the name of a file moved aside.
std::string time_stamp() {
  Database clock(":memory:");
  Statement now = clock.prepare("SELECT strftime('%Y%m%d-%H%M%S', 'now', 'localtime')");
  now.step();
  return now.text(0);
}

struct Opened {
  std::unique_ptr<Database> writer;
  std::unique_ptr<Database> reader;
};

Opened open_file(const fs::path& file) {
  Opened opened{std::make_unique<Database>(file), nullptr};
  // The schema is in place before the reader opens, so the reader meets a current layout and, for
  // a file, WAL mode, in which reads do not wait for the writer's commit.
  store_detail::prepare_schema(*opened.writer);
  opened.reader = std::make_unique<Database>(file);
  return opened;
}

// The file and its log beside it go to NAME.broken-STAMP; the path it went to.
std::optional<fs::path> move_aside(const fs::path& file) {
  const fs::path aside = fs::path(file).concat(".broken-" + time_stamp());
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec && fs::exists(file)) return std::nullopt;
  // SQLite finds these two by the database's name. The log of jobs.db becomes
  // jobs.db.broken-STAMP-wal, so commits that are still only in the log stay with the moved file,
  // and the new file does not meet a foreign log.
  for (const char* log : {"-wal", "-shm"}) {
    const fs::path beside = fs::path(file).concat(log);
    if (fs::exists(beside, ec)) fs::rename(beside, fs::path(aside).concat(log), ec);
  }
  return aside;
}

void bind_optional(Statement& statement, int at, const std::optional<long long>& value) {
  if (value) statement.bind(at, *value);
  else statement.bind_null(at);
}

void upsert(Database& db, const StoredJob& job) {
  Statement statement = db.prepare(UPSERT);
  statement.bind(1, job.id).bind(2, job.url).bind(3, job.title).bind(4, serialize_json(job.options));
  statement.bind(5, job.state).bind(6, job.stage).bind(7, job.phase).bind(8, serialize_json(Json(job.files)));
  statement.bind(9, job.error).bind(10, job.warning).bind(11, job.size);
  bind_optional(statement, 12, job.height);
  statement.bind(13, job.created);
  if (job.finished) statement.bind(14, *job.finished);
  else statement.bind_null(14);
  statement.run();
}

std::string write_failure_text(const std::exception& e) {
  const auto* db_error = dynamic_cast<const DbError*>(&e);
  if (db_error && db_error->disk_full()) {
    return "디스크 공간이 부족해 작업 기록을 저장하지 못했습니다. 이미 저장된 기록은 그대로 있습니다.";
  }
  return "작업 기록을 저장하지 못했습니다. 이미 저장된 기록은 그대로 있습니다. (" + failure_text(e) + ")";
}

}  // namespace

StoredJob stored_job_of(const JobEvent& event, double now) {
  const JobFields& fields = event.fields;
  StoredJob stored;
  stored.id = event.id;
  stored.url = event.url;
  stored.title = fields.title;
  stored.options = event.opts ? *event.opts : Json::object();
  stored.state = state_name(fields.state);
  stored.stage = stage_name(fields.stage());
  stored.phase = fields.phase;
  stored.files = fields.files;
  stored.error = fields.error;
  stored.warning = fields.warning;
  stored.size = fields.size;
  stored.created = event.created;
  // The other states leave finished empty, which is stored as NULL and is what Store::unfinished()
  // selects at the next start.
  if (is_final(fields.state)) stored.finished = now;
  return stored;
}

// Tries the file as it is, then a new file after moving the old one aside, then a database in
// memory. Each step down puts the latest reason into the notice. Only DbError leads to the next
// step; other exceptions reach the caller.
std::shared_ptr<Store> Store::open(const fs::path& file) {
  const auto make = [](Opened opened, bool on_disk, std::string notice) {
    return std::shared_ptr<Store>(
        new Store(std::move(opened.writer), std::move(opened.reader), on_disk, std::move(notice)));
  };
  std::string reason;
  try {
    return make(open_file(file), true, "");
  } catch (const DbError& e) {
    reason = reason_of(e);
  }
  const std::string where = to_utf8(file);
  // The connections of the failed attempt were closed as the exception left open_file, which
  // matters on Windows, where a file still open usually cannot be renamed.
  if (const auto aside = move_aside(file)) {
    try {
      return make(open_file(file), true,
                  "작업 기록 파일을 열 수 없어(" + reason + ") 새로 만들었습니다. 예전 파일은 " + to_utf8(*aside) +
                      "에 있습니다.");
    } catch (const DbError& e) {
      reason = reason_of(e);
    }
  }
  Opened memory{std::make_unique<Database>(":memory:"), nullptr};
  store_detail::prepare_schema(*memory.writer);
  return make(std::move(memory), false,
              "작업 기록 파일(" + where + ")을 열 수도 새로 만들 수도 없어(" + reason +
                  ") 이번 실행의 작업과 기록은 저장되지 않습니다. 다운로드는 그대로 할 수 있습니다.");
}

Store::Store(std::unique_ptr<Database> writer, std::unique_ptr<Database> reader, bool on_disk, std::string notice)
    : writer_db_(std::move(writer)), reader_db_(std::move(reader)), on_disk_(on_disk), notice_(std::move(notice)) {
  // The thread starts in the body, when all members are built, because write_loop uses the mutex
  // and the queue at once.
  writer_ = std::thread([this] { write_loop(); });
}

Store::~Store() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // write_loop returns only when the queue is empty, so commands posted before this are still
    // tried before join() comes back.
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void Store::post(Command command) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    queue_.push_back(std::move(command));
  }
  wake_.notify_one();
}

void Store::keep(StoredJob job) { post(std::move(job)); }
void Store::forget(const std::string& id) {
  // In write_one an empty id means every finished job, so an empty id from a caller is dropped
  // here and does not clear the history.
  if (!id.empty()) post(Forget{id});
}
void Store::forget_all() { post(Forget{}); }

void Store::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The ticket is drawn and queued under one lock, so barriers stand in the queue in ticket order,
  // and a done_ticket_ of 5 releases the callers holding 5 or less. The wait ends when the earlier
  // commands have been tried, even if a write failed; write_failure() tells that.
  const std::uint64_t ticket = ++next_ticket_;
  queue_.push_back(Barrier{ticket});
  wake_.notify_one();
  written_.wait(lock, [&] { return done_ticket_ >= ticket; });
}

std::string Store::notice() const { return notice_; }

std::string Store::write_failure() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return failure_;
}

void Store::write_loop() {
  for (;;) {
    std::vector<Command> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      // The whole queue is taken under the lock and written after its release, so a slow disk does
      // not hold up post().
      batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
    }
    write_batch(batch);
    std::uint64_t reached = 0;
    for (const Command& command : batch) {
      // Only the highest ticket counts, since the batch covers the lower ones too; zero stands for
      // a batch without a barrier.
      if (const auto* barrier = std::get_if<Barrier>(&command)) reached = std::max(reached, barrier->ticket);
    }
    if (reached == 0) continue;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      done_ticket_ = std::max(done_ticket_, reached);
    }
    written_.notify_all();
  }
}

// All that waited, in one transaction; when it fails, each on its own, so that one write
// that cannot be made (a full disk, a huge record) takes no other with it.
void Store::write_batch(const std::vector<Command>& batch) {
  const bool writes = std::any_of(batch.begin(), batch.end(), [](const Command& c) { return !std::holds_alternative<Barrier>(c); });
  // Barriers alone write nothing. Going on would commit an empty transaction and clear a failure
  // that nobody may have read yet.
  if (!writes) return;
  try {
    writer_db_->transaction([&] {
      for (const Command& command : batch) write_one(command);
    });
  } catch (const std::exception&) {
    // The rollback undid the whole batch, so it is replayed from its first command in the same
    // order: if B fails among A, B and C, then A and C are saved and B's error is recorded.
    for (const Command& command : batch) {
      if (std::holds_alternative<Barrier>(command)) continue;
      try {
        writer_db_->transaction([&] { write_one(command); });
      } catch (const std::exception& e) {
        record_failure(e);
        continue;
      }
    }
    // failure_ stays as it is, even if each retry went through; a later batch that commits as one
    // clears it.
    return;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  failure_.clear();
}

void Store::write_one(const Command& command) {
  if (const auto* job = std::get_if<StoredJob>(&command)) return upsert(*writer_db_, *job);
  const auto* forget = std::get_if<Forget>(&command);
  if (!forget) return;
  if (forget->id.empty()) {
    writer_db_->exec("DELETE FROM jobs WHERE finished IS NOT NULL");
  } else {
    // A job that has not finished is left alone, so forgetting it does not take it out of the
    // queue restored at the next start.
    writer_db_->prepare("DELETE FROM jobs WHERE id = ?1 AND finished IS NOT NULL").bind(1, forget->id).run();
  }
}

void Store::record_failure(const std::exception& e) {
  std::lock_guard<std::mutex> guard(mutex_);
  failure_ = write_failure_text(e);
}

}  // namespace dabori
