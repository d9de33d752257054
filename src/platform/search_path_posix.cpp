#include <unistd.h>

#include <system_error>

#include "platform/search_path.h"

namespace dabori {

// The shell's rules: an empty entry is the working folder, and a program is an executable
// regular file.
bool names_a_folder(std::string_view name) { return name.find('/') != std::string_view::npos; }

std::optional<fs::path> path_entry_folder(const std::string& entry) {
  return entry.empty() ? fs::path(".") : from_utf8(entry);
}

bool is_program_file(const fs::path& candidate) {
  std::error_code ec;
  return fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace dabori
