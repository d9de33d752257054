// The operating system's own search for a program on PATH.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/path_text.h"

namespace dabori {

// The full path of the first program file named `name` in the folders of PATH, in order,
// or nothing.
std::optional<std::string> search_path(std::string_view name);

// Each platform's rules for it. Whether name holds a folder part, which no search applies to.
bool names_a_folder(std::string_view name);
// The folder one entry of PATH names, or none for an entry that names none.
std::optional<fs::path> path_entry_folder(const std::string& entry);
// Whether the file there is a program the system would start.
bool is_program_file(const fs::path& candidate);

}  // namespace dabori
