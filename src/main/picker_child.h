// The folder picker's own process: "--pick-folder initial result".
#pragma once

#include <string>
#include <vector>

#include "window/toolkit.h"

namespace dabori {

// Shows the dialog and writes the chosen folder (the empty text when cancelled) to the
// result file, when one is named. Touches no settings, no data folder, no server. Without a
// toolkit the dialog counts as cancelled. The process's exit code.
int pick_folder_child(const std::vector<std::string>& args, const WindowToolkit* toolkit);

}  // namespace dabori
