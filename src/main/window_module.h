// Where the program's windows come from: the window module's table (window/toolkit.h).
#pragma once

#include <string>

#include "window/toolkit.h"

namespace dabori {

// The table, or nothing when the module cannot be had, with the reason in `failure`, in
// Korean. Linux: the shared object in the program's _internal folder, loaded by its full
// path; Windows: the table linked into the program, always there.
const WindowToolkit* load_window_toolkit(std::string& failure);

}  // namespace dabori
