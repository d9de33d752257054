// The desktop services of window mode: those of browser mode, and the size service on the
// application window once start-up has handed it over.
#pragma once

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
  // On the loop's thread: whether the user is in the program's window now, and bringing it
  // forward (false when there is none: browser mode).
  bool window_active();
  bool bring_forward();

 private:
  EventLoop& loop_;
  std::mutex mutex_;  // guards window_
  std::shared_ptr<SizedWindow> window_;
  std::shared_ptr<SizedWindow> window();
};

}  // namespace dabori
