// Desktop helpers: the default browser and the system's "open" action.
#pragma once

#include <string>

namespace dabori {

// Opens a URL, a file or a folder with the system's handler; false when none could be
// started.
bool open_with_system(const std::string& target);

// True when a graphical session is at hand (always on Windows).
bool have_display();

}  // namespace dabori
