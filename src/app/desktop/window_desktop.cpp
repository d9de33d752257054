#include "app/desktop/window_desktop.h"

namespace dabori {

WindowDesktop::WindowDesktop(std::vector<std::string> picker, Folders folders, EventLoop& loop)
    : BrowserDesktop(std::move(picker), std::move(folders)), loop_(loop) {}

void WindowDesktop::set_window(std::shared_ptr<SizedWindow> window) {
  std::lock_guard<std::mutex> guard(mutex_);
  window_ = std::move(window);
}

nlohmann::ordered_json WindowDesktop::fit(long dw, long dh) {
  std::shared_ptr<SizedWindow> window;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    window = window_;
  }
  return fit_window(loop_, window, dw, dh);
}

}  // namespace dabori
