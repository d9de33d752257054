// The self-update's start-up hook.
#pragma once

#include <optional>

namespace dabori {

// Runs before the server starts; returns unless a hand-off to an installer ends the process.
void run_gate(std::optional<bool> only_instance);

}  // namespace dabori
