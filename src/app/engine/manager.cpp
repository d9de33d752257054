// The job manager: a table of jobs, one detached thread per job, a semaphore of engine
// slots, the one retry and the cancel check points.
//
// Locks, always in this order and never the reverse: the manager's lock, a job's lock, a
// job's data lock. No lock is held while a thread is started, a process is killed or waited
// for, or output is read.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "app/engine/detail.h"
#include "app/engine/engine.h"
#include "app/settings/failure.h"

namespace dabori {

std::shared_ptr<Manager> MANAGER;

namespace {

using engine_detail::is_final_state;
using engine_detail::join;
using engine_detail::join_last;

constexpr const char* PHASE_CANCELED = "취소됨";
constexpr const char* PHASE_FAILED = "실패";
constexpr const char* UNEXPLAINED_END = "알 수 없는 이유로 끝났습니다. 다시 시도해 주세요.";
constexpr const char* NOTHING_SAVED =
    "받은 파일이 없습니다. 라이브 방송(종료 후 받아 주세요)이거나 조건에 걸러진 영상일 수 있습니다.";

// Log lines that stand for the reason of a run that saved nothing and said no error.
constexpr std::size_t FAILURE_LOG_LINES = 8;

// Long enough for any message of the engine, short enough that 40 log lines stay small.
constexpr std::size_t MAX_LINE = 64u << 10;

// Moves an unfinished job to `state`; a final state is never changed again.
void settle(Job& job, const char* state, const std::string& phase) {
  job.update([&](JobFields& f) {
    if (is_final_state(f.state)) return;
    f.state = state;
    f.phase = phase;
  });
}

void mark_canceled(Job& job) { settle(job, "canceled", PHASE_CANCELED); }

// A failed run; an error text that the engine already gave stays as it came.
void mark_failed(Job& job, const std::string& failure) {
  job.update([&](JobFields& f) {
    if (is_final_state(f.state)) return;
    f.state = "error";
    f.phase = PHASE_FAILED;
    if (f.error.empty()) f.error = humanize_error(failure);
  });
}

std::string failure_text_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return failure_text(e);
  } catch (...) {
    return "Error: unknown failure";
  }
}

std::shared_ptr<Child> current_proc(Job& job) {
  std::lock_guard<std::mutex> guard(job.lock);
  return job.proc;
}

// Quiet for an engine that has ended; one that has ended but is not yet collected still
// takes the programs it left behind with it.
void kill_engine(const std::shared_ptr<Child>& proc) {
  if (proc) proc->kill_tree();
}

constexpr long long MAX_SLOTS = Manager::MAX_SLOTS;
using Slots = std::counting_semaphore<Manager::MAX_SLOTS>;

// Holds an engine slot for as long as it lives.
class Slot {
 public:
  explicit Slot(Slots& sem) : sem_(sem) { sem_.acquire(); }
  ~Slot() { sem_.release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  Slots& sem_;
};

int clamp_slots(long long n) { return static_cast<int>(std::clamp<long long>(n, 1, MAX_SLOTS)); }

// Starts the engine unless a cancel came first; reads, decodes and feeds its output;
// returns the exit code, or nothing when the run was cancelled before the start.
std::optional<int> run_engine(Job& job, const std::vector<std::string>& argv) {
  std::shared_ptr<Child> proc;
  {
    std::lock_guard<std::mutex> guard(job.lock);
    if (job.canceled) {
      mark_canceled(job);
      return std::nullopt;
    }
    proc = std::make_shared<Child>(argv, utf8_env(), Streams::merged, Tie::program);
    job.proc = proc;
  }
  if (job.canceled) proc->kill_tree();
  try {
    for_each_line(*proc, [&job](std::string_view raw) { job.feed(decode_line(raw)); }, MAX_LINE);
  } catch (...) {
    // No engine may outlive a failed read.
    proc->kill_tree();
    proc->wait();
    throw;
  }
  return proc->wait();
}

// Waits before the retry; a cancel cuts the wait short.
void retry_pause(const Job& job, double seconds) {
  using clock = std::chrono::steady_clock;
  const auto until = clock::now() + std::chrono::duration_cast<clock::duration>(
                                        std::chrono::duration<double>(std::max(0.0, seconds)));
  while (!job.canceled && clock::now() < until) {
    std::this_thread::sleep_for(std::min<clock::duration>(std::chrono::milliseconds(50),
                                                          until - clock::now()));
  }
}

// The final state of a run that was not cancelled, from what reached the disk.
void conclude(Job& job, int exit_code) {
  const auto [got, missing] = job.check_outputs();
  const std::string missing_names = join(missing.begin(), missing.end(), ", ");
  job.update([&](JobFields& f) {
    if (is_final_state(f.state)) return;
    if (got) {
      f.state = "done";
      f.percent = 100.0;
      if (missing.empty() && f.error.empty()) {
        f.phase = (f.skipped && exit_code == 0) ? "이미 있던 파일입니다" : "완료";
        return;
      }
      f.phase = missing.empty() ? "부분 완료 · " + std::to_string(f.files.size()) + "개 저장"
                                : "부분 완료 · " + missing_names + " 없음";
      f.warning = humanize_error(f.error.empty() ? missing_names + "을(를) 받지 못했습니다." : f.error);
      f.error.clear();
      return;
    }
    f.state = "error";
    f.phase = PHASE_FAILED;
    std::string reason = f.error;
    if (reason.empty()) reason = join_last(f.log, FAILURE_LOG_LINES, "\n");
    if (reason.empty()) reason = NOTHING_SAVED;
    f.error = humanize_error(reason);
  });
}

}  // namespace

int concurrency_from(const Json& config) {
  constexpr int fallback = 2;
  const auto it = config.find("concurrency");  // end() for a record that is no object
  if (it == config.end() || !it->is_number()) return fallback;
  const double whole = std::trunc(it->get<double>());
  if (std::isnan(whole)) return fallback;
  return clamp_slots(static_cast<long long>(std::clamp<double>(whole, 1, MAX_SLOTS)));
}

Manager::Manager() : Manager(concurrency_from(load_config())) {}

Manager::Manager(int slots) : sem_(clamp_slots(slots)) {}

std::shared_ptr<Job> Manager::add(const std::string& url, std::shared_ptr<const Json> opts) {
  auto job = std::make_shared<Job>(url, std::move(opts));
  {
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.push_back(job);
    if (jobs_.size() > TABLE_LIMIT) {
      std::size_t excess = jobs_.size() - TABLE_LIMIT;
      std::erase_if(jobs_, [&excess](const std::shared_ptr<Job>& j) {
        if (excess == 0 || !j->finished()) return false;
        --excess;
        return true;
      });
    }
  }
  try {
    std::thread([self = shared_from_this(), job] { self->_run(job); }).detach();
  } catch (...) {
    // Without a thread the job would wait for ever.
    mark_failed(*job, failure_text_of(std::current_exception()));
  }
  return job;
}

std::shared_ptr<Job> Manager::get(const std::string& id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j->id == id; });
  return it == jobs_.end() ? nullptr : *it;
}

Json Manager::snapshot() {
  Json records = Json::array();
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& job : jobs_) records.push_back(job->as_dict());
  return records;
}

void Manager::cancel(const std::string& id) {
  auto job = get(id);
  if (!job) return;
  job->canceled = true;
  std::shared_ptr<Child> proc;
  {
    std::lock_guard<std::mutex> guard(job->lock);
    proc = job->proc;
    // An engine that has started is marked by its own thread once its output has ended.
    if (!proc) mark_canceled(*job);
  }
  kill_engine(proc);
}

void Manager::remove(const std::string& id) {
  cancel(id);
  std::lock_guard<std::mutex> guard(lock_);
  std::erase_if(jobs_, [&](const auto& j) { return j->id == id; });
}

void Manager::clear_finished() {
  std::lock_guard<std::mutex> guard(lock_);
  std::erase_if(jobs_, [](const auto& j) { return j->finished(); });
}

void Manager::shutdown_all() {
  std::vector<std::shared_ptr<Job>> jobs;
  {
    std::lock_guard<std::mutex> guard(lock_);
    jobs = jobs_;
  }
  // Every flag before the first kill: a slot that a kill frees must not start a new engine.
  for (const auto& job : jobs) job->canceled = true;
  for (const auto& job : jobs) kill_engine(current_proc(*job));
}

void Manager::_run(const std::shared_ptr<Job>& job) {
  try {
    _download(*job);
  } catch (...) {
    mark_failed(*job, failure_text_of(std::current_exception()));
  }
  const bool canceled = job->canceled;
  job->update([canceled](JobFields& f) {
    f.speed = 0.0;
    f.eta.reset();
    if (is_final_state(f.state)) return;
    if (canceled) {
      f.state = "canceled";
      f.phase = PHASE_CANCELED;
      return;
    }
    f.state = "error";
    f.phase = PHASE_FAILED;
    if (f.error.empty()) f.error = UNEXPLAINED_END;
  });
}

void Manager::_download(Job& job) {
  Slot slot(sem_);
  if (job.canceled) return mark_canceled(job);
  job.update([](JobFields& f) {
    if (f.state != "queued") return;
    f.state = "running";
    f.phase = "정보 확인 중";
  });

  const std::vector<std::string> argv = build_args(job.url, *job.opts);
  std::optional<int> exit_code = run_engine(job, argv);
  if (!exit_code) return;

  if (!job.canceled && *exit_code != 0 && !job.retried && transient_tool_failure(job)) {
    job.retried = true;
    job.update([](JobFields& f) {
      f.phase = "잠시 후 다시 시도하는 중";
      f.error.clear();
    });
    retry_pause(job, retry_delay);
    exit_code = run_engine(job, argv);
    if (!exit_code) return;
  }

  job.update([](JobFields& f) {
    f.speed = 0.0;
    f.eta.reset();
  });
  job.tidy_subs();
  job.keep_one_sub();
  job.adopt_existing();
  job.make_text();
  if (job.canceled) return mark_canceled(job);
  conclude(job, *exit_code);
}

}  // namespace dabori
