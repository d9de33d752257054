#include <system_error>

#include "platform/search_path.h"

namespace dabori {

// PATH's folders alone: SearchPathW would look in the program's folder and the working
// folder first, and take a folder of that name for the program. An entry may be quoted;
// an empty one names nothing.
bool names_a_folder(std::string_view name) { return name.find_first_of("/\\:") != std::string_view::npos; }

std::optional<fs::path> path_entry_folder(const std::string& entry) {
  const bool quoted = entry.size() >= 2 && entry.front() == '"' && entry.back() == '"';
  const std::string folder = quoted ? entry.substr(1, entry.size() - 2) : entry;
  if (folder.empty()) return std::nullopt;
  return from_utf8(folder);
}

bool is_program_file(const fs::path& candidate) {
  std::error_code ec;
  return fs::is_regular_file(candidate, ec);
}

}  // namespace dabori
