// The program's name and version, as the user and remote hosts see them.
#pragma once

#include "version.h"

namespace dabori {

inline constexpr const char* APP_NAME = "다보리";
// Defined in version.cpp alone: a program linked with another definition (a test's next
// release) carries that number without the rest being compiled again.
extern const char* const APP_VERSION;
extern const char* const APP_UA;

}  // namespace dabori
