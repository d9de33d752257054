// The job manager: a table of jobs, a queue of those waiting for an engine slot, one
// thread per slot in use, the one retry and the cancel check points.
//
// Locks, always in this order and never the reverse: the manager's lock, a job's lock, a
// job's data lock. No lock is held while a thread is started, a process is killed or waited
// for, or output is read.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "app/engine/detail.h"
#include "app/engine/engine.h"
#include "app/engine/links.h"
#include "base/failure.h"
#include "base/utf8.h"
#include "platform/child_text.h"
#include "platform/crypto.h"

namespace dabori {

namespace {

using engine_detail::join;
using engine_detail::join_last;

constexpr const char* PHASE_FAILED = "실패";
constexpr const char* UNEXPLAINED_END = "알 수 없는 이유로 끝났습니다. 다시 시도해 주세요.";
constexpr const char* NOTHING_SAVED =
    "받은 파일이 없습니다. 라이브 방송(종료 후 받아 주세요)이거나 조건에 걸러진 영상일 수 있습니다.";

// Log lines that stand for the reason of a run that saved nothing and said no error.
constexpr std::size_t FAILURE_LOG_LINES = 8;

// Long enough for any message of the engine, short enough that 40 log lines stay small.
constexpr std::size_t MAX_LINE = 64u << 10;

void mark_canceled(Job& job) { job.settle(JobState::canceled, PHASE_CANCELED); }

// A failed run; an error text that the engine already gave stays as it came.
void mark_failed(Job& job, const std::string& error) {
  const bool explained = job.update([](JobFields& f) { return !f.error.empty(); });
  job.settle(JobState::error, PHASE_FAILED, explained ? "" : error);
}

std::string failure_text_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return failure_text(e);
  } catch (...) {
    return "오류: 알 수 없는 실패";
  }
}

// Quiet for an engine that has ended; one that has ended but is not yet collected still
// takes the programs it left behind with it.
void kill_engine(const std::shared_ptr<Child>& proc) {
  if (proc) proc->kill_tree();
}

constexpr long long MAX_SLOTS = Manager::MAX_SLOTS;

int clamp_slots(long long n) { return static_cast<int>(std::clamp<long long>(n, 1, MAX_SLOTS)); }

// A version reads "<run>:<count>".
constexpr char VERSION_MARK = ':';

std::string run_token() {
  unsigned char bytes[6];
  random_bytes(bytes, sizeof bytes);
  return hex_of(bytes, sizeof bytes);
}

// The records' texts as one JSON array.
std::string joined(const std::vector<Job::RecordText>& records) {
  std::size_t size = 2;
  for (const auto& record : records) size += record.text->size() + 1;
  std::string text;
  text.reserve(size);
  text += '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) text += ',';
    text += *records[i].text;
  }
  text += ']';
  return text;
}

std::string joined_records(const std::vector<std::shared_ptr<Job>>& jobs) {
  std::vector<Job::RecordText> records;
  records.reserve(jobs.size());
  for (const auto& job : jobs) records.push_back(job->record());
  return joined(records);
}

// Starts the engine unless a cancel came first; reads, decodes and feeds its output;
// returns the exit code, or nothing when the run was cancelled before the start. When the
// engine names its output file, stop_at_name() says whether the run must end there.
template <class StopAtName>
std::optional<int> run_engine(Job& job, const std::vector<std::string>& argv, const Env& env,
                              StopAtName&& stop_at_name) {
  const std::shared_ptr<Child> proc = job.try_start(argv, env);
  if (!proc) return std::nullopt;
  if (job.cancel_requested()) proc->kill_tree();
  const auto feed = [&](std::string_view raw) {
    if (job.feed(decode_line(raw)) && stop_at_name()) proc->kill_tree();
  };
  try {
    for_each_line(*proc, feed, MAX_LINE);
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
  while (!job.cancel_requested() && clock::now() < until) {
    std::this_thread::sleep_for(std::min<clock::duration>(std::chrono::milliseconds(50),
                                                          until - clock::now()));
  }
}

// Until the other job that writes the same file has ended; a cancel cuts the wait short.
void wait_for_writer(const Job& job, const Job& writer) {
  while (!job.cancel_requested() && !writer.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// What a failed run says for itself: its error lines, else the end of its log.
std::string failure_words(const JobFields& f) {
  return f.error.empty() ? join_last(f.log, FAILURE_LOG_LINES, "\n") : f.error;
}

// What one run left that the next run of the job must not start with.
void clear_for_another_run(Job& job) {
  job.update([](JobFields& f) {
    f.error.clear();
    f.percent = 0.0;
    f.fetched = false;
  });
}

std::string would_delete(const std::string& file) {
  return "저장 폴더에 같은 이름의 파일(" + to_utf8(from_utf8(file).filename()) +
         ")이 있어, 소리만 뽑아내면 그 파일이 지워집니다.\n→ 그 파일을 다른 곳으로 옮기거나 다른 폴더를 선택해 주세요.";
}

struct Outcome {
  JobState state;
  std::string phase;
  std::string error;
};

}  // namespace

std::string not_received(const std::vector<std::string>& kinds) {
  const std::string names = join(kinds.begin(), kinds.end(), ", ");
  return names + (ends_in_final_consonant(names) ? "을" : "를") + " 받지 못했습니다.";
}

namespace {

// The final state of a run that was not cancelled, from what reached the disk. A partial
// success turns its error into the warning.
void conclude(Job& job, int exit_code, const RunFacts& facts) {
  const auto [got, missing] = job.check_outputs();
  const std::string missing_names = join(missing.begin(), missing.end(), ", ");
  const long long size = got ? job.files_size() : 0;
  const Outcome outcome = job.update([&](JobFields& f) -> Outcome {
    if (is_final(f.state)) return {f.state, f.phase, ""};
    if (!got) {
      if (!f.error.empty()) return {JobState::error, PHASE_FAILED, explain_failure(f.error, facts)};
      // No error line: the program's own knowledge of the log first, then its own words,
      // with the log behind them.
      const std::string log = join_last(f.log, FAILURE_LOG_LINES, "\n");
      std::string reason = humanize_error(log, facts);
      if (reason != log) return {JobState::error, PHASE_FAILED, reason};
      // A run that ended well yet saved nothing was filtered; any other simply failed.
      if (exit_code != 0) return {JobState::error, PHASE_FAILED, explain_failure(log, facts)};
      reason = log.empty() ? std::string(NOTHING_SAVED) : std::string(NOTHING_SAVED) + "\n\n" + log;
      return {JobState::error, PHASE_FAILED, reason};
    }
    f.size = size;
    if (missing.empty() && f.error.empty()) {
      const bool nothing_new = f.skipped && !f.fetched && exit_code == 0;
      f.ending = nothing_new ? Ending::kept : Ending::complete;
      return {JobState::done, nothing_new ? "이미 있던 파일입니다" : "완료", ""};
    }
    f.ending = Ending::partial;
    f.warning = humanize_error(f.error.empty() ? not_received(missing) : f.error, facts);
    f.error.clear();
    return {JobState::done,
            missing.empty() ? "부분 완료 · " + std::to_string(f.files.size()) + "개 저장"
                            : "부분 완료 · " + missing_names + " 없음",
            ""};
  });
  job.settle(outcome.state, outcome.phase, outcome.error);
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

Manager::Manager(Folders folders) : Manager(folders, concurrency_from(load_config(folders))) {}

Manager::Manager(Folders folders, int slots, double retry_delay)
    : folders_(std::move(folders)),
      retry_delay_(retry_delay),
      events_(std::make_shared<JobEvents>()),
      free_slots_(clamp_slots(slots)),
      run_(run_token()) {}

void Manager::add_observer(std::shared_ptr<JobObserver> observer) { events_->add_observer(std::move(observer)); }

void Manager::remove_observer(const std::shared_ptr<JobObserver>& observer) { events_->remove_observer(observer); }

void Manager::flush_events() { events_->flush(); }

void Manager::keep_engine_current(std::shared_ptr<EngineRenewal> renewal) {
  std::lock_guard<std::mutex> guard(lock_);
  renewal_ = std::move(renewal);
}

std::shared_ptr<EngineRenewal> Manager::renewal() {
  std::lock_guard<std::mutex> guard(lock_);
  return renewal_;
}

RunFacts Manager::facts_of(const Job& job) {
  const JobFields f = job.read();
  const std::shared_ptr<EngineRenewal> renewal = this->renewal();
  // A warning that the engine could not read the site explains what it then missed.
  const bool warned = engine_too_old(join_last(f.log, FAILURE_LOG_LINES, "\n"));
  return {.js_runtime_found = deno_path(folders_).has_value(),
          .ffmpeg_found = ffmpeg_path(folders_).has_value(),
          .wants = job.wants(),
          .engine_behind = warned || (renewal && renewal->upkeep().engine_outdated())};
}

bool Manager::renewed_engine_for(Job& job, std::uint64_t seen) {
  const std::shared_ptr<EngineRenewal> renewal = this->renewal();
  if (!renewal || job.engine_renewed || job.cancel_requested()) return false;
  if (!engine_too_old(failure_words(job.read()), facts_of(job))) return false;
  if (!json_truthy(load_config(folders_)["engine_self_update"])) return false;
  job.engine_renewed = true;
  job.update([](JobFields& f) { f.enter(Step::updating_engine, "엔진을 최신으로 바꾸고 다시 받는 중"); });
  if (!renewal->renewed_since(seen, [&job] { return job.cancel_requested(); })) return false;
  clear_for_another_run(job);
  return true;
}

std::shared_ptr<Job> Manager::add(const std::string& url, std::shared_ptr<const Json> opts) {
  auto job = std::make_shared<Job>(url, std::move(opts), events_);
  enter(job, true);
  return job;
}

std::shared_ptr<Job> Manager::restore(const KeptJob& kept, bool start) {
  auto job = std::make_shared<Job>(kept.id, kept.url, kept.opts, kept.created, events_);
  job->update([&](JobFields& f) {
    if (!kept.title.empty()) f.title = kept.title;
    f.phase = PHASE_INTERRUPTED;
    f.held = !start;
  });
  enter(job, start);
  return job;
}

bool Manager::resume(const std::string& id) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = std::find_if(held_.begin(), held_.end(), [&](const auto& j) { return j->id == id; });
    if (it == held_.end() || closed_) return false;
    job = *it;
    held_.erase(it);
    if (job->cancel_requested()) return false;
    waiting_.push_back(job);
  }
  job->update([](JobFields& f) { f.held = false; });
  dispatch();
  return true;
}

void Manager::enter(const std::shared_ptr<Job>& job, bool queue) {
  bool closed = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed = closed_;
    jobs_.push_back(job);
    if (jobs_.size() > TABLE_LIMIT) {
      std::size_t excess = jobs_.size() - TABLE_LIMIT;
      std::vector<std::string> dropped;
      std::erase_if(jobs_, [&excess, &dropped](const std::shared_ptr<Job>& j) {
        if (excess == 0 || !j->finished()) return false;
        --excess;
        dropped.push_back(j->id);
        return true;
      });
      removed_locked(dropped);
    }
    // The new job's record is a change of the table from now on.
    job->update([](JobFields&) {});
    if (!closed && queue) waiting_.push_back(job);
    if (!closed && !queue) held_.push_back(job);
    // Under the table's lock: no one can reach the job before its "added" is queued.
    job->publish(JobEvent::Kind::added);
  }
  if (closed) job->request_cancel();
  else if (queue) dispatch();
}

std::shared_ptr<Job> Manager::add_once(const std::string& url, std::shared_ptr<const Json> opts) {
  const Json& wanted = opts ? *opts : Json::object();
  const std::string video = video_key(url);
  const fs::path folder = engine_detail::outdir_of(wanted);
  const Mode mode = mode_in(wanted);
  const AudioFormatInfo& audio_format = audio_format_in(wanted);
  for (const auto& job : list()) {
    if (job->finished() || video_key(job->url) != video) continue;
    if (job->outdir() != folder || job->mode != mode) continue;
    if (!job->wants().audio || &job->audio_format == &audio_format) return job;
  }
  return add(url, std::move(opts));
}

std::shared_ptr<Job> Manager::next_for_slot_locked() {
  while (!waiting_.empty()) {
    std::shared_ptr<Job> job = std::move(waiting_.front());
    waiting_.pop_front();
    // A cancelled job has ended already; it never takes a slot.
    if (!job->cancel_requested()) return job;
  }
  ++free_slots_;
  return nullptr;
}

void Manager::dispatch() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (free_slots_ == 0 || waiting_.empty()) return;
      --free_slots_;
      job = next_for_slot_locked();
      if (!job) return;
    }
    try {
      std::thread([self = shared_from_this(), job] { self->run_slot(job); }).detach();
    } catch (...) {
      // No thread to be had: this job fails, the program and the other jobs go on.
      mark_failed(*job, humanize_error(failure_text_of(std::current_exception())));
      std::lock_guard<std::mutex> guard(lock_);
      ++free_slots_;
    }
  }
}

void Manager::run_slot(std::shared_ptr<Job> job) {
  while (job) {
    _run(job);
    std::lock_guard<std::mutex> guard(lock_);
    job = next_for_slot_locked();
  }
}

std::shared_ptr<Job> Manager::get(const std::string& id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j->id == id; });
  return it == jobs_.end() ? nullptr : *it;
}

std::vector<std::shared_ptr<Job>> Manager::list() {
  std::lock_guard<std::mutex> guard(lock_);
  return jobs_;
}

bool Manager::working() {
  std::lock_guard<std::mutex> guard(lock_);
  return !waiting_.empty() || std::any_of(jobs_.begin(), jobs_.end(), [](const std::shared_ptr<Job>& job) {
           return job->read().state == JobState::running;
         });
}

std::size_t Manager::unfinished_count() {
  std::size_t count = 0;
  for (const auto& job : list()) {
    const JobFields fields = job->read();
    count += !is_final(fields.state) && !fields.held;
  }
  return count;
}

Json Manager::snapshot() {
  Json records = Json::array();
  for (const auto& job : list()) records.push_back(job->as_dict());
  return records;
}

std::shared_ptr<const std::string> Manager::records_text() {
  // Counted before anything is read: a text built at this count or later has every change
  // counted so far.
  const std::uint64_t wanted = events_->changes();
  const auto kept = [&]() -> std::shared_ptr<const std::string> {
    std::lock_guard<std::mutex> guard(records_mutex_);
    return records_text_ && records_version_ >= wanted ? records_text_ : nullptr;
  };
  if (auto text = kept()) return text;
  std::lock_guard<std::mutex> building(build_mutex_);
  if (auto text = kept()) return text;  // built by the reader this one waited for
  const std::uint64_t version = events_->changes();
  auto text = std::make_shared<const std::string>(joined_records(list()));
  std::lock_guard<std::mutex> guard(records_mutex_);
  records_text_ = text;
  records_version_ = version;
  return text;
}

Manager::JobList Manager::records_since(std::string_view since) {
  const std::uint64_t now = events_->changes();
  const std::string version = run_ + VERSION_MARK + std::to_string(now);
  std::optional<std::uint64_t> from;
  std::vector<std::shared_ptr<Job>> jobs;
  JobList list{nullptr, {}, version, false};
  {
    std::lock_guard<std::mutex> guard(lock_);
    from = version_in(since);
    if (from && *from <= now && *from >= forgotten_through_) {
      jobs = jobs_;
      for (const auto& [removed_at, id] : removals_)
        if (removed_at > *from) list.removed.push_back(id);
    } else {
      from.reset();
    }
  }
  if (from) {
    std::vector<Job::RecordText> changed;
    for (const auto& job : jobs) {
      Job::RecordText record = job->record();
      if (record.version > *from) changed.push_back(std::move(record));
    }
    list.records = std::make_shared<const std::string>(joined(changed));
    return list;
  }
  return JobList{records_text(), {}, version, true};
}

void Manager::removed_locked(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  const std::uint64_t version = events_->count_change();
  for (const std::string& id : ids) removals_.emplace_back(version, id);
  while (removals_.size() > REMOVALS_KEPT) {
    forgotten_through_ = removals_.front().first;
    removals_.pop_front();
  }
}

std::optional<std::uint64_t> Manager::version_in(std::string_view since) const {
  if (!since.starts_with(run_) || !since.substr(run_.size()).starts_with(VERSION_MARK)) return std::nullopt;
  since.remove_prefix(run_.size() + 1);
  std::uint64_t version = 0;
  const auto [end, ec] = std::from_chars(since.data(), since.data() + since.size(), version);
  if (ec != std::errc() || end != since.data() + since.size() || since.empty()) return std::nullopt;
  return version;
}

void Manager::cancel(const std::string& id) {
  if (auto job = get(id)) kill_engine(job->request_cancel());
}

void Manager::remove(const std::string& id) {
  cancel(id);
  std::lock_guard<std::mutex> guard(lock_);
  std::erase_if(held_, [&](const auto& j) { return j->id == id; });
  if (std::erase_if(jobs_, [&](const auto& j) { return j->id == id; }) > 0) removed_locked({id});
}

void Manager::clear_finished() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> cleared;
  std::erase_if(jobs_, [&cleared](const auto& j) {
    if (!j->finished()) return false;
    cleared.push_back(j->id);
    return true;
  });
  removed_locked(cleared);
}

void Manager::shutdown_all() {
  std::vector<std::shared_ptr<Job>> jobs;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // At once for every waiting job: a slot that is given back while the cancels below go
    // on, by a kill or by an engine that ends on its own, must not start a new engine.
    closed_ = true;
    waiting_.clear();
    held_.clear();
    jobs = jobs_;
  }
  // Finished jobs are left alone: their engines are gone.
  std::vector<std::shared_ptr<Child>> engines;
  for (const auto& job : jobs) {
    if (job->finished()) continue;
    if (auto engine = job->request_cancel()) engines.push_back(std::move(engine));
  }
  // All at once: a kill may wait for taskkill, and Windows gives a closing console a few
  // seconds in all.
  std::vector<std::thread> kills;
  for (const auto& engine : engines) {
    try {
      kills.emplace_back([engine] { kill_engine(engine); });
    } catch (const std::system_error&) {
      kill_engine(engine);  // no thread to spare: this one, here
    }
  }
  for (std::thread& kill : kills) kill.join();
}

std::shared_ptr<Job> Manager::claim_output(const std::shared_ptr<Job>& job) {
  const std::string output = job->update([](const JobFields& f) { return f.output; });
  const std::string key = to_utf8(from_utf8(output).replace_extension());
  std::lock_guard<std::mutex> guard(lock_);
  std::shared_ptr<Job>& writer = writers_[key];
  if (writer && writer != job && !writer->finished()) return writer;
  writer = job;
  return nullptr;
}

void Manager::release_outputs(const Job& job) {
  std::lock_guard<std::mutex> guard(lock_);
  std::erase_if(writers_, [&](const auto& entry) { return entry.second.get() == &job; });
}

void Manager::_run(const std::shared_ptr<Job>& job) {
  try {
    _download(job);
  } catch (const Failure& failure) {
    mark_failed(*job, failure.what());  // worded for the user already
  } catch (...) {
    mark_failed(*job, humanize_error(failure_text_of(std::current_exception())));
  }
  release_outputs(*job);
  job->update([](JobFields& f) {
    f.speed = 0.0;
    f.eta.reset();
  });
  if (job->cancel_requested()) mark_canceled(*job);
  else mark_failed(*job, UNEXPLAINED_END);
}

void Manager::_download(const std::shared_ptr<Job>& job_ptr) {
  Job& job = *job_ptr;
  if (job.cancel_requested()) return mark_canceled(job);
  job.update([](JobFields& f) {
    if (f.state != JobState::queued) return;
    f.state = JobState::running;
    f.enter(Step::checking, "정보 확인 중");
  });

  const std::vector<std::string> argv = build_args(folders_, job.url, *job.opts);
  const Env env = engine_env(folders_);
  // A run that would write a file another job is writing ends before it writes, waits for
  // that job, and runs again: then the engine finds the file there.
  std::shared_ptr<Job> writer;
  std::string taken_file;  // a file the engine would take as its download and delete
  const std::shared_ptr<EngineRenewal> renewal = this->renewal();
  std::uint64_t engine_seen = 0;  // the engine changes when the last run started
  const auto run = [&] {
    if (renewal) engine_seen = renewal->changes();
    return run_engine(job, argv, env, [&] {
      if (taken_file.empty()) taken_file = job.kept_file_it_would_convert();
      return !taken_file.empty() || (writer = claim_output(job_ptr)) != nullptr;
    });
  };
  const auto refuse_taken_file = [&] { job.settle(JobState::error, PHASE_FAILED, would_delete(taken_file)); };
  std::optional<int> exit_code = run();
  while (exit_code && writer && !job.cancel_requested()) {
    job.update([](JobFields& f) { f.phase = "같은 파일을 받는 다른 항목을 기다리는 중"; });
    clear_for_another_run(job);
    wait_for_writer(job, *writer);
    writer.reset();
    exit_code = run();
  }
  if (!exit_code) return;
  if (!taken_file.empty()) return refuse_taken_file();

  if (!job.cancel_requested() && *exit_code != 0 && !job.retried && transient_tool_failure(job)) {
    job.retried = true;
    job.update([](JobFields& f) {
      f.enter(Step::retrying, "잠시 후 다시 시도하는 중");
      f.error.clear();
    });
    retry_pause(job, retry_delay_);
    exit_code = run();
    if (!exit_code) return;
    if (!taken_file.empty()) return refuse_taken_file();
  }
  if (*exit_code != 0 && renewed_engine_for(job, engine_seen)) {
    exit_code = run();
    if (!exit_code) return;
    if (!taken_file.empty()) return refuse_taken_file();
  }

  job.update([](JobFields& f) {
    f.speed = 0.0;
    f.eta.reset();
  });
  job.tidy_subs();
  job.keep_one_sub();
  job.adopt_existing();
  job.make_text();
  if (job.cancel_requested()) return mark_canceled(job);
  conclude(job, *exit_code, facts_of(job));
}

}  // namespace dabori
