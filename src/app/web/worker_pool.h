// A set of reused threads that grows while every one of them is busy, up to a cap.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace dabori {

class WorkerPool {
 public:
  // Threads beyond `kept` that stay idle for `idle_limit` end.
  WorkerPool(std::size_t max_threads, std::size_t kept, std::chrono::milliseconds idle_limit);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the task on an idle thread, or on a new one while there are fewer than the cap.
  // False, and the task is dropped, when every thread is busy at the cap or no new thread
  // can be started.
  bool try_run(std::function<void()> task);

  std::size_t threads() const;

 private:
  struct State;  // shared with the threads, which are detached and may outlive the pool
  std::shared_ptr<State> state_;
};

}  // namespace dabori
