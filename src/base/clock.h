// The wall clock as the records show it.
#pragma once

#include <chrono>

namespace dabori {

// Seconds since 1970, with the fraction.
inline double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace dabori
