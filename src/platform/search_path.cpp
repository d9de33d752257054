/*
 * Splits PATH and leaves to per-platform functions what counts as a folder part, an entry's folder
 * and a program.
 */
#include "platform/search_path.h"

#include <sstream>

#include "platform/platform.h"

namespace dabori {

std::optional<std::string> search_path(std::string_view name) {
  if (names_a_folder(name)) return std::nullopt;
  std::istringstream entries(env_text("PATH"));
  for (std::string entry; std::getline(entries, entry, PATH_LIST_SEP);) {
    const auto folder = path_entry_folder(entry);
    // An empty entry is skipped on Windows; on POSIX it gives the working folder.
    if (!folder) continue;
    const fs::path candidate = *folder / from_utf8(name);
    if (is_program_file(candidate)) return to_utf8(candidate);
  }
  return std::nullopt;
}

}  // namespace dabori
