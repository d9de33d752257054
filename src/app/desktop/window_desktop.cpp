/*
 * Adds a window and a one-time page callback to the browser services, both guarded by one mutex.
 * Each is taken out under the lock and used after its release.
 */
#include "app/desktop/window_desktop.h"

#include <utility>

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

void WindowDesktop::when_page_opens(std::function<void()> fn) {
  std::lock_guard<std::mutex> guard(mutex_);
  on_page_ = std::move(fn);
}

void WindowDesktop::page_opened() {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Emptied in the same step, so of two pages opening at once only one posts the callback.
    fn = std::exchange(on_page_, nullptr);
  }
  if (fn) loop_.post(std::move(fn));
}

}  // namespace dabori
