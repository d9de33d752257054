/*
 * Starts xdg-open for a target and judges from the environment whether a display exists.
 */
#include <exception>

#include "app/desktop/desktop.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace dabori {

bool open_with_system(const std::string& target) {
  try {
    start_detached({"xdg-open", target}, utf8_env());
    // Means that the start did not throw, not that the target opened.
    return true;
  } catch (const std::exception&) {
    return false;  // opening is best effort
  }
}

bool have_display() { return !env_text("DISPLAY").empty() || !env_text("WAYLAND_DISPLAY").empty(); }

}  // namespace dabori
