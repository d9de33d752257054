#include <sstream>
#include <system_error>

#include "base/path_text.h"
#include "platform/platform.h"
#include "platform/search_path.h"

namespace dabori {

// PATH's folders alone, in order: SearchPathW would look in the program's folder and the
// working folder first, and take a folder of that name for the program.
std::optional<std::string> search_path(std::string_view name) {
  if (name.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
  std::istringstream dirs(env_text("PATH"));
  std::string dir;
  while (std::getline(dirs, dir, PATH_LIST_SEP)) {
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    const fs::path candidate = from_utf8(dir) / from_utf8(name);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return to_utf8(candidate);
  }
  return std::nullopt;
}

}  // namespace dabori
