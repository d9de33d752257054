// Whole-file reading and writing. A write goes to a temporary file in the same folder and
// is renamed over the old one, so a reader never meets half a file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/path_text.h"

namespace dabori {

std::optional<std::string> read_file(const fs::path& path);
bool write_file_whole(const fs::path& path, std::string_view bytes);
// Renames from over to. On Windows a reader that has `to` open makes the replace fail for
// as long as it reads, so a refused or failed replace is tried again for a moment.
void replace_file(const fs::path& from, const fs::path& to, std::error_code& ec);
void replace_file(const fs::path& from, const fs::path& to);  // throws fs::filesystem_error
// Removes the files of the folder whose names is_leftover accepts: what a run that was
// cut short left behind. Only those a minute old go: another running copy of the program
// may be writing the rest.
void remove_stale_files(const fs::path& folder, const std::function<bool(std::string_view name)>& is_leftover);
// The temporary files of writes that a crash cut short.
void remove_stale_temporaries(const fs::path& folder);

}  // namespace dabori
