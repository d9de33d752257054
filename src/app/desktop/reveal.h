// Reveal: a file is shown selected in the file manager; anything else is a folder, created
// when missing and opened. A file is never opened or run, whatever its type.
#pragma once

#include <string>

#include "base/path_text.h"

namespace dabori {

// Never fails towards its caller.
void reveal(const std::string& path);

// Best effort, `file` and `folder` absolute. The first is the platform's own.
void show_file_selected(const fs::path& file);
void open_folder(const fs::path& folder);

}  // namespace dabori
