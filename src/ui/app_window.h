// App-window mode: the page in an application window of a browser the system has (Edge on
// Windows, Chromium elsewhere), started with a profile of the program's own, so that the
// process is ours and a browser the user runs is not touched. Between the web view and
// browser mode.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/desktop/window_size.h"
#include "base/path_text.h"
#include "platform/event_loop.h"

namespace dabori::ui {

struct AppWindowSpec {
  std::string url;
  WindowSize size;
  fs::path profile;  // the browser's profile folder
};

// The end of the window's address: its page asks before a close would stop jobs, as no
// dialog of the program's own can.
inline constexpr const char* APP_WINDOW_MARK = "#app-window";

// How long the browser may take to show its window.
inline constexpr std::chrono::seconds APP_WINDOW_PATIENCE{10};

// The browser's command line for that window: address, profile, size.
std::vector<std::string> app_window_command(const std::string& browser, const AppWindowSpec& spec);

// Starts the browser, tied to the program, and waits for its window; call on the loop's
// thread. on_closed runs there once, when the browser has ended (its window closed). Throws
// std::runtime_error when no browser is found or none shows a window in time (then nothing of
// it is left running).
std::shared_ptr<SizedWindow> open_app_window(const AppWindowSpec& spec, EventLoop& loop, std::function<void()> on_closed);

}  // namespace dabori::ui
