#include <filesystem>
#include <functional>

#include "app/maint/maint_internal.h"
#include "app/settings/text.h"

namespace dabori {

std::string _first_line(std::string_view text) { return std::string(trim_blanks(text.substr(0, text.find('\n')))); }

void _write_whole(const fs::path& target, const std::function<void(const fs::path& part)>& fill) {
  fs::path part = target;
  part += ".part";
  try {
    fill(part);
    fs::rename(part, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(part, ignored);
    throw;
  }
}

}  // namespace dabori
