#include "app/desktop/reveal.h"

#include <system_error>

#include "app/desktop/desktop.h"

namespace dabori {

void open_folder(const fs::path& folder) { open_with_system(to_utf8(folder)); }

void reveal(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  // Absolute, so that no path can read as an option of the program that opens it.
  const fs::path target = fs::absolute(from_utf8(path), ec);
  if (ec) return;
  const fs::file_status status = fs::status(target, ec);
  if (fs::exists(status) && !fs::is_directory(status)) {
    show_file_selected(target);
    return;
  }
  fs::create_directories(target, ec);
  if (fs::is_directory(target, ec)) open_folder(target);
}

}  // namespace dabori
