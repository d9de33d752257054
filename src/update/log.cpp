/*
 * Reads the wall clock, turns exceptions into text and appends stamped lines to the update log,
 * opening the file anew for each line.
 */
#include <chrono>
#include <fstream>

#include "base/failure.h"
#include "update/local_time.h"
#include "update/update.h"

namespace dabori {

double wall_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void log(const std::string& message) {
  try {
    const std::tm now = local_tm(std::time(nullptr));
    char stamp[32];
    if (std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &now) == 0) return;
    // Binary mode keeps the CR LF written below from becoming CR CR LF on Windows.
    std::ofstream out(UPDATE_LOG(), std::ios::binary | std::ios::app);
    out << stamp << "  " << message << "\r\n";
  } catch (...) {
    // A line that cannot be written is dropped.
  }
}

std::string repr(const std::exception& e) { return failure_text(e); }

}  // namespace dabori
