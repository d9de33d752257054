// Text of what a child process prints, whose encoding the child chose.
#pragma once

#include <string>
#include <string_view>

namespace dabori {

// One output line's bytes to text: strict UTF-8, else the system's legacy code
// page (legacy_to_utf8), else UTF-8 with U+FFFD.
std::string decode_line(std::string_view bytes);

}  // namespace dabori
