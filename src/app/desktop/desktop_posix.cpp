#include <thread>

#include "app/desktop/desktop.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace dabori {

bool open_with_system(const std::string& target) {
  try {
    auto child = std::make_shared<Child>(std::vector<std::string>{"xdg-open", target}, utf8_env(), Streams::discarded);
    std::thread([child] { child->wait(); }).detach();  // collect it without holding up the caller
    return true;
  } catch (...) {
    return false;  // opening is best effort
  }
}

bool have_display() { return !env_text("DISPLAY").empty() || !env_text("WAYLAND_DISPLAY").empty(); }

}  // namespace dabori
