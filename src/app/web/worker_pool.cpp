#include "app/web/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace dabori {

struct WorkerPool::State {
  State(std::size_t max, std::size_t keep, std::chrono::milliseconds limit)
      : max_threads(max), kept(keep), idle_limit(limit) {}

  const std::size_t max_threads;
  const std::size_t kept;
  const std::chrono::milliseconds idle_limit;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> handed;  // each has an idle thread that will take it
  std::size_t threads = 0;
  std::size_t idle = 0;

  // The next task for a thread that has just finished one, or nothing when it is to end.
  std::function<void()> next_task() {
    std::unique_lock<std::mutex> lock(mutex);
    ++idle;
    for (;;) {
      const bool woken = wake.wait_for(lock, idle_limit, [this] { return !handed.empty(); });
      if (woken) break;
      if (threads > kept) {
        --idle;
        --threads;
        return {};
      }
    }
    --idle;
    std::function<void()> task = std::move(handed.front());
    handed.pop_front();
    return task;
  }

  static void work(const std::shared_ptr<State>& state, std::function<void()> task) {
    while (task) {
      try {
        task();
      } catch (...) {
        // A task answers for its own failures; the thread stays for the next one.
      }
      task = nullptr;  // what it holds (a connection) goes now, not with the next task
      task = state->next_task();
    }
  }
};

WorkerPool::WorkerPool(std::size_t max_threads, std::size_t kept, std::chrono::milliseconds idle_limit)
    : state_(std::make_shared<State>(max_threads, kept, idle_limit)) {}

bool WorkerPool::try_run(std::function<void()> task) {
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->idle > state_->handed.size()) {
      state_->handed.push_back(std::move(task));
      // Woken after the unlock, the thread need not wait again for the lock at once.
      lock.unlock();
      state_->wake.notify_one();
      return true;
    }
    if (state_->threads >= state_->max_threads) return false;
    ++state_->threads;
  }
  try {
    std::thread(&State::work, state_, std::move(task)).detach();
    return true;
  } catch (const std::exception&) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    --state_->threads;
    return false;
  }
}

std::size_t WorkerPool::threads() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->threads;
}

}  // namespace dabori
