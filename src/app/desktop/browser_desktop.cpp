/*
 * Serves desktop requests without a window: sizing is declined, and the rest goes to the picker
 * and the system helpers. A missing or unopened help document throws, while open_url reports
 * failure by its result.
 */
#include "app/desktop/browser_desktop.h"

#include <system_error>

#include "app/desktop/desktop.h"
#include "app/desktop/reveal.h"
#include "app/settings/settings.h"
#include "base/failure.h"

namespace dabori {

BrowserDesktop::BrowserDesktop(std::vector<std::string> picker, Folders folders)
    : picker_(std::move(picker)), folders_(std::move(folders)) {}

nlohmann::ordered_json BrowserDesktop::fit(long, long) { throw Failure(NO_WINDOW, Failure::Kind::declined); }

std::string BrowserDesktop::pick_folder(const std::string& initial) {
  return picker_.pick(folders_.data, initial);
}

// The qualified name reaches the free function; a plain reveal(path) would call this member again
// without end.
void BrowserDesktop::reveal(const std::string& path) { dabori::reveal(path); }

void BrowserDesktop::open_help() {
  const fs::path help = folders_.res / from_utf8("설명서.html");
  std::error_code ec;
  if (!fs::is_regular_file(help, ec)) throw Failure(HELP_MISSING, Failure::Kind::declined);
  if (!open_with_system(to_utf8(help))) throw Failure(HELP_UNOPENED + to_utf8(help), Failure::Kind::declined);
}

bool BrowserDesktop::open_url(const std::string& url) { return open_with_system(url); }

}  // namespace dabori
