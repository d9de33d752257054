// The application window: a native window showing the page in a web view. One facility
// with one implementation per platform (WebKitGTK today; WebView2 can stand beside it).
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/desktop/window_size.h"
#include "base/path_text.h"
#include "ui/close_question.h"

namespace dabori::ui {

struct WebViewSpec {
  std::string url;
  std::string title;
  WindowSize size;
  WindowSize min_size;
  std::string background;  // "#rrggbb", shown until the page paints
  fs::path data_dir;       // the page's browsing data, kept between runs
  UnfinishedJobs unfinished;  // asked before the user's close; none: the window just closes
};

// Creates and shows the window; call on the loop's thread. on_closed runs there once, when
// the window has been closed; the user's close asks first while jobs are unfinished. When the page fails to load or its web process dies, the
// page is loaded once more; at the next such failure the window is hidden and on_failed
// runs there. Throws std::runtime_error when no web view can be had.
std::shared_ptr<SizedWindow> open_web_view(const WebViewSpec& spec, std::function<void()> on_closed,
                                           std::function<void()> on_failed);

}  // namespace dabori::ui
