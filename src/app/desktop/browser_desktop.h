// The desktop services of a program without a window of its own: the page runs in the
// user's browser, and only the system's open action is at hand.
#pragma once

#include "app/desktop/desktop_services.h"

namespace dabori {

inline constexpr const char* NO_WINDOW = "창이 없습니다(브라우저 모드).";

class BrowserDesktop : public DesktopServices {
 public:
  nlohmann::ordered_json fit(long dw, long dh) override;
  // No picker without a toolkit: nothing is chosen.
  std::string pick_folder(const std::string& initial) override;
  // A file's folder is opened, since selecting the file needs the file manager's own call.
  void reveal(const std::string& path) override;
  void open_help() override;
  bool open_url(const std::string& url) override;
};

}  // namespace dabori
