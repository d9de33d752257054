// The library: one SQLite file in the data folder that keeps every job from queued to its
// end, so the queue survives a restart and past downloads can be found. Writes go through
// one writer thread; reads use a connection of their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/engine/engine.h"

namespace dabori {

namespace store_detail {
class Database;
}

// What the store keeps of one job.
struct StoredJob {
  std::string id;
  std::string url;
  std::string title;
  Json options = Json::object();  // the job's options, whole, for a restart or a new download
  std::string state;              // as the job record names it
  std::string stage;              // queued, running, done, skipped, partial, failed, canceled
  std::string phase;
  std::vector<std::string> files;
  std::string error;
  std::string warning;
  long long size = 0;
  std::optional<long long> height;  // the video's real height, where known
  double created = 0;
  std::optional<double> finished;  // when it reached its final state
};

// The job as an event showed it; `now` stands for the time a final state was reached.
StoredJob stored_job_of(const JobEvent& event, double now);

struct HistoryQuery {
  std::string search;   // part of the title or the link; empty: every entry
  std::string outcome;  // a final stage; empty: every one
  std::string cursor;   // from the page before; empty: the newest
  int limit = 50;
};

struct HistoryPage {
  std::vector<StoredJob> entries;  // newest first
  std::string next;                // the cursor of the next page; empty when this is the last
};

class Store {
 public:
  static constexpr const char* FILE_NAME = "library.sqlite3";
  static constexpr int MAX_PAGE = 200;

  // Opens or makes the file. Never throws: a file that cannot be used is moved aside with
  // a time stamp and a fresh one is made; when even that fails, this run keeps its
  // records in memory. notice() says what happened.
  static std::shared_ptr<Store> open(const fs::path& file);
  ~Store();  // writes what is queued, then closes
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Queued for the writer; they return at once.
  void keep(StoredJob job);
  void forget(const std::string& id);  // one finished entry
  void forget_all();                   // every finished entry; unfinished jobs stay
  // Waits until everything queued before the call is written or has failed.
  void flush();

  // The jobs that were waiting or running when the program last ended, in queue order.
  std::vector<StoredJob> unfinished();
  HistoryPage history(const HistoryQuery& query);
  std::optional<StoredJob> entry(const std::string& id);

  // What went wrong when the file was opened, in Korean; empty when nothing did.
  std::string notice() const;
  // The last failed write since the last successful one, in Korean; empty when none.
  std::string write_failure() const;
  // Whether the records reach a file (false: this run keeps them in memory).
  bool on_disk() const { return on_disk_; }

 private:
  struct Forget {
    std::string id;  // empty: every finished entry
  };
  struct Barrier {
    std::uint64_t ticket;
  };
  using Command = std::variant<StoredJob, Forget, Barrier>;

  Store(std::unique_ptr<store_detail::Database> writer, std::unique_ptr<store_detail::Database> reader,
        bool on_disk, std::string notice);
  void post(Command command);
  void write_loop();
  void write_batch(const std::vector<Command>& batch);
  void write_one(const Command& command);
  void record_failure(const std::exception& e);

  std::unique_ptr<store_detail::Database> writer_db_;  // the writer thread's alone
  std::mutex read_mutex_;
  std::unique_ptr<store_detail::Database> reader_db_;
  const bool on_disk_;
  const std::string notice_;

  mutable std::mutex mutex_;  // guards the queue, the tickets, stopping_ and failure_
  std::condition_variable wake_;
  std::condition_variable written_;
  std::deque<Command> queue_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t done_ticket_ = 0;
  bool stopping_ = false;
  std::string failure_;
  std::thread writer_;
};

// The job events' listener that keeps every job in the store.
class StoreKeeper : public JobObserver {
 public:
  explicit StoreKeeper(std::shared_ptr<Store> store) : store_(std::move(store)) {}
  void job_added(const JobEvent& event) override { keep(event); }
  void job_changed(const JobEvent& event) override { keep(event); }
  void job_ended(const JobEvent& event) override { keep(event); }
  // From now on nothing is kept, and what was is written: at the program's end, so the
  // jobs that its shutdown cancels stay unfinished for the next start.
  void close();

 private:
  void keep(const JobEvent& event);
  std::shared_ptr<Store> store_;
  std::atomic<bool> closed_{false};
};

// The jobs that the last run ended with, back in the manager in their order: queued, or
// held for Manager::resume() when `start` is off.
void restore_unfinished(Manager& manager, Store& store, bool start);

}  // namespace dabori
