// The process's command line as UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace dabori {

// Windows hands main() its arguments in the ANSI code page, which garbles Korean folder
// names; the wide command line is read instead. Elsewhere argv as it is.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace dabori
