// The program's name and version, as the user and remote hosts see them.
#pragma once

#include "version.h"

namespace dabori {

inline constexpr const char* APP_NAME = "다보리";
inline constexpr const char* APP_VERSION = DABORI_VERSION;
inline constexpr const char* APP_UA = "dabori/" DABORI_VERSION;

}  // namespace dabori
