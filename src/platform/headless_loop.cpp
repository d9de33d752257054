/*
 * Runs posted functions one at a time, in posting order, on the thread that calls run(). One mutex
 * guards both the queue and the quit flag, and the condition variable wakes the loop after either
 * changes. Quitting only sets the flag, so run() returns once it finds the queue empty.
 */
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/event_loop.h"

namespace dabori {

namespace {

class HeadlessLoop : public EventLoop {
 public:
  void run() override {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !work_.empty() || quitting_; });
      if (work_.empty()) return;  // quitting, and everything posted before has run
      std::function<void()> fn = std::move(work_.front());
      work_.pop_front();
      // Released while fn runs, so that fn can itself call post() or quit() without deadlocking.
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  void post(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      work_.push_back(std::move(fn));
    }
    ready_.notify_one();
  }

  void quit() override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      quitting_ = true;
    }
    ready_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> work_;
  bool quitting_ = false;
};

}  // namespace

std::unique_ptr<EventLoop> make_headless_loop() { return std::make_unique<HeadlessLoop>(); }

}  // namespace dabori
