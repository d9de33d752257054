// Browser mode's control window: it tells where the page is and keeps the program alive;
// closing it, by its button or its title bar, ends the program.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "ui/close_question.h"

namespace dabori::ui {

inline constexpr int CONTROL_WIDTH = 380;
inline constexpr int CONTROL_HEIGHT = 150;
// Raised above the others until a browser has been sent the page (at most the patience),
// and for a moment after, then stacked like any other window: above a browser that has
// just opened, never above everything for good.
inline constexpr std::chrono::milliseconds CONTROL_TOPMOST{600};
inline constexpr std::chrono::seconds CONTROL_PAGE_PATIENCE{30};
inline constexpr const char* CONTROL_BUTTON = "끝내기";

inline std::string control_window_text(const std::string& app_name, const std::string& url) {
  return app_name + " 화면을 웹브라우저로 열었습니다.\n주소: " + url + "\n\n이 창을 닫으면 프로그램이 종료됩니다.";
}

// Keeps the window above the others for the time given, then stacks it like any other;
// call on the loop's thread, also after the window has closed.
using KeepAbove = std::function<void(std::chrono::milliseconds)>;

// Shows the window in front; call on the loop's thread. on_closed runs there once it has
// been closed; the user's close (button or title bar) asks first while jobs are unfinished,
// the system's end does not. Throws std::runtime_error when the window cannot be made.
KeepAbove open_control_window(const std::string& title, const std::string& app_name, const std::string& url,
                              std::function<void()> on_closed, UnfinishedJobs unfinished = {});

}  // namespace dabori::ui
