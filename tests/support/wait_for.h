// Polling with a deadline, for what a test cannot be told about directly.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace dabori::test {

// Polls `done` until it holds or `limit` has passed; true when it held.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace dabori::test
