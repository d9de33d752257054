/*
 * Hands job events to observers on one background thread, so a publisher only queues an event and
 * never waits for an observer's code. Events go out singly in queue order, and one mutex guards
 * the queue, the observer list, the counters and the stop flag.
 */
#include "app/engine/engine.h"

#include <algorithm>

namespace dabori {

JobEvents::~JobEvents() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  // An observer that dropped the last owner of these events ends them on their own thread.
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else thread_.join();
}

void JobEvents::add_observer(std::shared_ptr<JobObserver> observer) {
  if (!observer) return;
  std::lock_guard<std::mutex> guard(mutex_);
  observers_.push_back(std::move(observer));
  // The first observer starts the thread; it keeps waiting even after the last one is removed.
  if (!thread_.joinable()) thread_ = std::thread([this] { deliver(); });
}

void JobEvents::remove_observer(const std::shared_ptr<JobObserver>& observer) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase(observers_, observer);
}

bool JobEvents::listened() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return !observers_.empty() && !stopping_;
}

void JobEvents::publish(JobEvent event) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // An event dropped here is not counted, so flush() never waits for it.
    if (observers_.empty() || stopping_) return;
    queue_.push_back(std::move(event));
    ++published_;
  }
  wake_.notify_one();
}

void JobEvents::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Later events are not waited for: with 5 published and 3 delivered, two more deliveries end the
  // wait. An observer's callback must not call this, since its own event counts only after it
  // returns.
  const std::uint64_t target = published_;
  idle_.wait(lock, [&] { return delivered_ >= target || stopping_; });
}

void JobEvents::deliver() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // Events still queued at the stop are dropped.
    if (stopping_) return;
    JobEvent event = std::move(queue_.front());
    queue_.pop_front();
    // The copy lets callbacks add or remove observers without deadlock; one removed meanwhile may
    // still get this event.
    std::vector<std::shared_ptr<JobObserver>> observers = observers_;
    lock.unlock();
    for (const auto& observer : observers) {
      try {
        switch (event.kind) {
          case JobEvent::Kind::added: observer->job_added(event); break;
          case JobEvent::Kind::changed: observer->job_changed(event); break;
          case JobEvent::Kind::ended: observer->job_ended(event); break;
        }
      } catch (...) {
        // One observer's failure is its own: the others and the jobs go on.
      }
    }
    observers.clear();  // an observer removed meanwhile ends here, outside the lock
    lock.lock();
    ++delivered_;
    idle_.notify_all();
  }
}

}  // namespace dabori
