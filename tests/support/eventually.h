// Waiting for something that happens on another thread or in another process.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace dabori::test {

// Polls pred every 10 ms until it holds; false after the time.
inline bool eventually(const std::function<bool()>& pred, double seconds = 120) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace dabori::test
