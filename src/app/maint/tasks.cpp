// The record of the one maintenance task that may run at a time: its start, progress,
// cancel and end.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/maint/maint_internal.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "base/utf8.h"

namespace dabori {

namespace {

const std::string CANCELED = "취소했습니다. 설치된 도구는 바뀌지 않았습니다.";

std::string task_name(const std::string& what) {
  if (what == "engine") return "엔진 업데이트";
  if (what == "ffmpeg") return "ffmpeg 설치";
  if (what == "deno") return "JS 엔진 설치";
  return "도구 작업";
}

}  // namespace

// Claims the single task record under the lock, then runs the worker on a detached thread. The
// number returned identifies this task to update_engine_and_wait.
std::uint64_t Maintenance::_start_task(const std::string& what, const std::string& first_message,
                                       void (*worker)(Maintenance&)) {
  std::uint64_t number = 0;
  {
    std::lock_guard<std::mutex> guard(task_mutex_);
    if (task_.busy) {
      throw Failure("다른 도구 작업(" + task_name(task_.what) + ")이 진행 중입니다. 끝난 뒤 다시 시도해 주세요.",
                    Failure::Kind::busy);
    }
    // A fresh record drops the last task's error and its canceled mark.
    task_ = TaskRecord{};
    task_.busy = true;
    task_.what = what;
    task_.percent = 1;
    task_.message = first_message;
    task_.cancellable = true;
    number = ++tasks_started_;
  }
  try {
    // The thread holds a shared pointer to this object, which therefore lives until the worker
    // returns.
    std::thread([self = shared_from_this(), worker] { worker(*self); }).detach();
  } catch (const std::exception& failure) {
    // The record is already busy; without this end no later task could start. It stands outside
    // the locked block because end_task takes the same mutex.
    _maint_failed(failure_text(failure));
  }
  return number;
}

void Maintenance::_maint(const std::string& what, int percent, const std::string& message) {
  std::lock_guard<std::mutex> guard(task_mutex_);
  // Each progress report is also a point where a cancel takes effect. It throws before the record
  // is touched, so the canceling message stays.
  if (task_.cancel_asked) throw TaskCanceled{};
  task_.busy = true;
  task_.what = what;
  task_.percent = percent;
  task_.message = message;
  task_.error.clear();
}

void Maintenance::_stop_if_canceled() {
  std::lock_guard<std::mutex> guard(task_mutex_);
  if (task_.cancel_asked) throw TaskCanceled{};
}

void Maintenance::_past_stopping() {
  std::lock_guard<std::mutex> guard(task_mutex_);
  // The test and the cleared flag share one lock: a cancel comes either before and throws here, or
  // after and is declined by cancel_task.
  if (task_.cancel_asked) throw TaskCanceled{};
  task_.cancellable = false;
}

// Gives the exit code with the trimmed output, or -1 with a reason when the child cannot start or
// runs out of time. A cancel leaves by TaskCanceled instead.
std::pair<int, std::string> Maintenance::_run_stoppable(const std::vector<std::string>& argv, double timeout_seconds,
                                                        const Env& env) {
  std::shared_ptr<Child> child;
  try {
    child = std::make_shared<Child>(argv, env, Streams::merged, Tie::program);
  } catch (const std::exception& failure) {
    return {-1, failure.what()};
  }
  {
    std::lock_guard<std::mutex> guard(task_mutex_);
    // A cancel asked for before the child was recorded found nothing to kill, so it is carried out
    // here, under the lock that cancel_task takes.
    if (task_.cancel_asked) child->kill_tree();
    task_child_ = child;
  }
  // The time-out: a watch that ends the child unless it ends first.
  std::mutex watch_mutex;
  std::condition_variable watch_wake;
  bool ended = false;
  bool timed_out = false;
  std::thread watch([&] {
    std::unique_lock<std::mutex> lock(watch_mutex);
    // The wait gives false only if the time ran out with ended still unset. A child that finished
    // before the watch began waiting is noticed at once, since the flag is tested first.
    if (!watch_wake.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [&] { return ended; })) {
      timed_out = true;
      child->kill_tree();
    }
  });
  std::string output;
  // This thread is held here reading the output, which is why the time-out needs a thread of its
  // own.
  for_each_line(*child, [&](std::string_view line) { output += line; });
  const int code = child->wait();
  {
    std::lock_guard<std::mutex> guard(watch_mutex);
    ended = true;
  }
  watch_wake.notify_all();
  // The watch uses this call's local variables, so it must finish before they go; after the join
  // timed_out can be read without the lock.
  watch.join();
  {
    std::lock_guard<std::mutex> guard(task_mutex_);
    task_child_.reset();
  }
  // Tested before the time-out and the exit code, so that a child killed by a cancel is not
  // reported as a failed run.
  _stop_if_canceled();
  if (timed_out) return {-1, "timed out after " + std::to_string(static_cast<int>(timeout_seconds)) + " seconds"};
  return {code, std::string(trim_blanks(utf8_lossy(output)))};
}

// Only asks for the stop and kills the running child; the task stays busy until its own steps
// throw TaskCanceled and _run_task ends it.
void Maintenance::cancel_task() {
  std::lock_guard<std::mutex> guard(task_mutex_);
  if (!task_.busy) throw Failure("진행 중인 도구 작업이 없습니다.", Failure::Kind::declined);
  if (task_.cancel_asked) throw Failure("이미 취소하는 중입니다.", Failure::Kind::declined);
  if (!task_.cancellable) {
    throw Failure("지금 단계는 멈출 수 없습니다. 잠시 뒤 저절로 끝납니다.", Failure::Kind::declined);
  }
  task_.cancel_asked = true;
  task_.cancellable = false;
  task_.message = "취소하는 중";
  if (task_child_) task_child_->kill_tree();
}

void Maintenance::_maint_done(const std::string& message) { end_task(message, ""); }

void Maintenance::_maint_failed(const std::string& error) { end_task("", error); }

// Takes the cache, release and task locks one after another, so it must be called with none of
// them held.
void Maintenance::end_task(const std::string& message, const std::string& error, bool canceled) {
  // The status queries restart before the task is seen to end, so whoever sees the end
  // also sees the new tools and a release check under way.
  _clear_tool_cache();
  _reset_update_info();
  // Forced, because a check may already have been made; if one is still running, this starts no
  // second one.
  check_engine_update(true);
  std::lock_guard<std::mutex> guard(task_mutex_);
  task_.busy = false;
  task_.percent = 100;
  task_.message = message;
  task_.error = error;
  task_.cancellable = false;
  task_.canceled = canceled;
  task_.cancel_asked = false;
  // No task can start while one is busy, so the latest number started is still that of the task
  // ending here.
  tasks_ended_ = tasks_started_;
  task_ended_.notify_all();
}

void Maintenance::_engine_changed() {
  std::lock_guard<std::mutex> guard(task_mutex_);
  // Must be called while the task still runs, when the latest number is its own;
  // update_engine_and_wait compares it.
  engine_changed_by_ = tasks_started_;
}

// Joins an engine update already under way, or waits out another task and starts one. True only
// when that update is the one recorded as having changed the engine.
bool Maintenance::update_engine_and_wait() {
  std::unique_lock<std::mutex> lock(task_mutex_);
  std::uint64_t ours = 0;
  while (ours == 0) {
    if (task_.busy && task_.what == "engine") {
      ours = tasks_started_;
    } else if (task_.busy) {
      task_ended_.wait(lock);
    } else {
      // Starting a task takes this same mutex, so it is let go first; after a Failure the loop
      // looks at the record afresh.
      lock.unlock();
      try {
        ours = start_engine_update();
      } catch (const Failure&) {
        // Another task came first: it is waited for, then the update starts.
      }
      lock.lock();
    }
  }
  // At least, not equal: another task may have ended before this thread wakes, say number 5 when
  // ours was 4.
  task_ended_.wait(lock, [&] { return tasks_ended_ >= ours; });
  return engine_changed_by_ == ours;
}

void Maintenance::_run_task(const std::function<std::string()>& steps, const std::string& failure_prefix) {
  try {
    _maint_done(steps());
  } catch (const TaskCanceled&) {
    end_task(CANCELED, "", true);
  } catch (const Failure& failure) {
    // A Failure's text is shown as it stands; other exceptions get the prefix.
    _maint_failed(failure.what());
  } catch (const std::exception& failure) {
    _maint_failed(failure_prefix + failure_text(failure));
  }
}

void Maintenance::_run_archive_task(const fs::path& archive, std::string (*steps)(Maintenance&, const fs::path&),
                                    const std::string& failure_prefix) {
  _run_task(
      [&] {
        // Removes the archive on return and on throw alike, before _run_task records the end, so
        // whoever sees the end no longer races with the removal.
        struct Removal {
          const fs::path& archive;
          ~Removal() {
            std::error_code ignored;
            fs::remove(archive, ignored);
          }
        } removal{archive};
        return steps(*this, archive);
      },
      failure_prefix);
}

namespace {

template <class Record>
Json record_of(const Record& task) {
  Json record;
  record["busy"] = task.busy;
  record["what"] = task.what;
  record["percent"] = task.percent;
  record["message"] = task.message;
  record["error"] = task.error;
  record["cancellable"] = task.cancellable;
  record["canceled"] = task.canceled;
  return record;
}

}  // namespace

Json Maintenance::maint_record() {
  TaskRecord copy;
  {
    std::lock_guard<std::mutex> guard(task_mutex_);
    copy = task_;
  }
  return record_of(copy);
}

std::shared_ptr<const std::string> Maintenance::maint_text() {
  std::lock_guard<std::mutex> guard(task_mutex_);
  // Compared whole rather than versioned: a step that changes the record in a new way
  // can never leave a stale text.
  if (!maint_text_ || !(maint_text_of_ == task_)) {
    // A change makes a new string and leaves the old one alone, so callers may go on reading a
    // text they were given without the lock.
    auto text = std::make_shared<std::string>();
    append_json(*text, record_of(task_));
    maint_text_ = std::move(text);
    maint_text_of_ = task_;
  }
  return maint_text_;
}

}  // namespace dabori
