// What the stand-in needs from the system: its pid, helpers it starts, a violent end.
#pragma once

#include <filesystem>
#include <string>

namespace dabori::stand_in {

// Standard output and error pass bytes through unchanged.
void binary_streams();
long own_pid();
// The environment, one NAME=value line each, as UTF-8.
std::string environment_lines();
// Starts `program PART_ARGUMENT part` with this process's standard streams; in a session
// (Windows: a process group) of its own when asked. Returns its pid.
long spawn(const std::filesystem::path& program, const std::string& part, bool own_session);
// Waits for every helper spawned so far.
void wait_children();
// Shows a top-level window and serves its messages until the process is killed. Windows
// only; elsewhere it throws.
[[noreturn]] void serve_window(const std::string& title, int width, int height);
// Ends this process at once, as a kill would.
[[noreturn]] void die();

}  // namespace dabori::stand_in
