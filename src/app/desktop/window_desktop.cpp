#include "app/desktop/window_desktop.h"

namespace dabori {

WindowDesktop::WindowDesktop(std::vector<std::string> picker, Folders folders, EventLoop& loop)
    : BrowserDesktop(std::move(picker), std::move(folders)), loop_(loop) {}

void WindowDesktop::set_window(std::shared_ptr<SizedWindow> window) {
  std::lock_guard<std::mutex> guard(mutex_);
  window_ = std::move(window);
}

std::shared_ptr<SizedWindow> WindowDesktop::window() {
  std::lock_guard<std::mutex> guard(mutex_);
  return window_;
}

nlohmann::ordered_json WindowDesktop::fit(long dw, long dh) { return fit_window(loop_, window(), dw, dh); }

bool WindowDesktop::window_active() {
  const std::shared_ptr<SizedWindow> shown = window();
  return shown && shown->active();
}

bool WindowDesktop::bring_forward() {
  const std::shared_ptr<SizedWindow> shown = window();
  if (shown) shown->present();
  return shown != nullptr;
}

}  // namespace dabori
