// The one step of the hand-off that differs by system: starting the script.
#pragma once

#include "update/update.h"

namespace dabori {

// Starts "cmd.exe /c script" with env, without a window, sharing no handles, not waiting.
// Throws when it cannot.
void start_helper(const fs::path& script, const Env& env);

long current_pid();

}  // namespace dabori
