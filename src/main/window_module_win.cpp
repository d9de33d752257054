#include "main/window_module.h"

namespace dabori {

// Linked into the program: nothing to load, nothing to fail.
const WindowToolkit* load_window_toolkit(std::string&) { return dabori_window_toolkit(); }

}  // namespace dabori
