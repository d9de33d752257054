// The desktop services of window mode: those of browser mode, and the size service on the
// application window once start-up has handed it over.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "app/desktop/browser_desktop.h"
#include "app/desktop/window_size.h"

namespace dabori {

class WindowDesktop : public BrowserDesktop {
 public:
  WindowDesktop(std::vector<std::string> picker, Folders folders, EventLoop& loop);

  // Called on the loop's thread: before the loop runs (requests may already come), and
  // with nothing when the window failed and browser mode took over.
  void set_window(std::shared_ptr<SizedWindow> window);
  nlohmann::ordered_json fit(long dw, long dh) override;
  // The window that start-up handed over, or nothing (browser mode).
  std::shared_ptr<SizedWindow> window();

  // `fn` runs on the loop's thread once a browser is next sent the page: browser mode
  // brings its control window forward then, not before the browser's window shows.
  void when_page_opens(std::function<void()> fn);
  void page_opened() override;

 private:
  EventLoop& loop_;
  std::mutex mutex_;  // guards window_ and on_page_
  std::shared_ptr<SizedWindow> window_;
  std::function<void()> on_page_;
};

}  // namespace dabori
