#include <system_error>

#include "app/desktop/browser_desktop.h"
#include "app/desktop/desktop.h"
#include "app/settings/settings.h"

namespace dabori {

nlohmann::ordered_json BrowserDesktop::fit(long, long) { return {{"ok", false}, {"error", NO_WINDOW}}; }

std::string BrowserDesktop::pick_folder(const std::string&) { return {}; }

void BrowserDesktop::reveal(const std::string& path) {
  const fs::path target = from_utf8(path);
  std::error_code ec;
  if (fs::is_regular_file(target, ec)) {
    open_with_system(to_utf8(target.parent_path()));
    return;
  }
  fs::create_directories(target, ec);
  if (!ec) open_with_system(path);
}

void BrowserDesktop::open_help() {
  const fs::path help = RES_DIR / from_utf8("설명서.html");
  std::error_code ec;
  if (fs::is_regular_file(help, ec)) open_with_system(to_utf8(help));
}

bool BrowserDesktop::open_url(const std::string& url) { return open_with_system(url); }

}  // namespace dabori
