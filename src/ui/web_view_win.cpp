// No WebView2 window yet: its SDK cannot be had where this is built. Start-up takes browser
// mode, with the control window.
#include "ui/web_view.h"

namespace dabori::ui {

std::shared_ptr<SizedWindow> open_web_view(const WebViewSpec&, std::function<void()>, std::function<void()>) {
  throw std::runtime_error("WebView2 window not available in this build");
}

}  // namespace dabori::ui
