// The main thread's one event loop. Other threads hand work to it with post() and never
// touch a toolkit themselves.
#pragma once

#include <functional>
#include <memory>

namespace dabori {

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Runs posted work on the calling (main) thread until quit(); returns after it.
  virtual void run() = 0;
  // Queues fn to run on the loop's thread; safe from any thread, also before run().
  virtual void post(std::function<void()> fn) = 0;
  // Makes run() return once the work already posted has run; safe from any thread.
  virtual void quit() = 0;
};

// The loop of a process without a window: a queue of posted work and nothing else.
std::unique_ptr<EventLoop> make_headless_loop();

}  // namespace dabori
