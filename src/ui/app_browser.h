// What app-window mode needs of each platform: the browser, and the window of its process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/window_size.h"

namespace dabori::ui {

// The installed browser that can show an application window, or nothing.
std::optional<std::string> find_app_browser();

// The platform's own switches for that browser.
std::vector<std::string> app_browser_switches();

// The visible top-level window of the started process (POSIX: of its process group), or
// nothing yet. Call on the loop's thread, as the window's own calls.
std::shared_ptr<SizedWindow> find_process_window(long pid);

}  // namespace dabori::ui
