// Desktop helpers: the default browser and the system's "open" action.
#pragma once

#include <string>

namespace dabori {

// Opens a URL or a file with the system's handler; failures are ignored.
void open_with_system(const std::string& target);

// True when a graphical session is at hand (always on Windows).
bool have_display();

}  // namespace dabori
