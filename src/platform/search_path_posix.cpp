#include <unistd.h>

#include <sstream>
#include <system_error>

#include "base/path_text.h"
#include "platform/platform.h"
#include "platform/search_path.h"

namespace dabori {

// The shell's rules: the first executable regular file of that name on PATH.
std::optional<std::string> search_path(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  std::istringstream dirs(env_text("PATH"));
  std::string dir;
  while (std::getline(dirs, dir, PATH_LIST_SEP)) {
    const fs::path folder = dir.empty() ? fs::path(".") : from_utf8(dir);
    const fs::path candidate = folder / from_utf8(name);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return to_utf8(candidate);
  }
  return std::nullopt;
}

}  // namespace dabori
