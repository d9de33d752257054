// The windows of the toolkit as the program asks for them, in one table: the window
// module's only entry. On Linux the module is a shared object beside the program, loaded
// only when a window is to open, so that a run without windows maps none of GTK and
// WebKitGTK; on Windows the same table is linked into the program.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/event_loop.h"
#include "ui/app_window.h"
#include "ui/control_window.h"
#include "ui/web_view.h"
#include "update/gate.h"

namespace dabori {

// Each entry is the function of the ui/ or update_ui/ header of the same name.
struct WindowToolkit {
  std::unique_ptr<EventLoop> (*make_ui_loop)();
  void (*paint_captions)(double seconds);
  std::shared_ptr<SizedWindow> (*open_web_view)(const ui::WebViewSpec& spec, std::function<void()> on_closed,
                                                std::function<void()> on_failed);
  std::shared_ptr<SizedWindow> (*open_app_window)(const ui::AppWindowSpec& spec, EventLoop& loop,
                                                  std::function<void()> on_closed);
  ui::KeepAbove (*open_control_window)(const std::string& title, const std::string& app_name, const std::string& url,
                                       std::function<void()> on_closed, ui::UnfinishedJobs unfinished);
  bool (*notify)(const std::string& text, std::function<void()> on_click);
  std::unique_ptr<UpdateWindows> (*make_toolkit_windows)();
  std::optional<std::string> (*choose_folder)(const std::string& title, const std::string& initial);
};

// The module's file in the program's _internal folder (Linux), and its entry's name.
inline constexpr const char* WINDOW_MODULE_FILE = "libdabori_window.so";
inline constexpr const char* WINDOW_TOOLKIT_ENTRY = "dabori_window_toolkit";

}  // namespace dabori

extern "C" const dabori::WindowToolkit* dabori_window_toolkit();
