/*
 * Starts helper processes with posix_spawn, keeps their pids in one process-wide list and reaps
 * them later; the rest reads or ends the process itself. spawn adds to the list and wait_children
 * empties it, so a later wait covers just the helpers started since the one before.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "stand_in/script_file.h"
#include "stand_in/stand_in_os.h"

extern char** environ;

namespace dabori::stand_in {

namespace {
std::vector<pid_t> children;
}

void binary_streams() {}

long own_pid() { return static_cast<long>(getpid()); }

std::string environment_lines() {
  std::string lines;
  for (char** entry = environ; *entry; ++entry) lines += std::string(*entry) + "\n";
  return lines;
}

long spawn(const std::filesystem::path& program, const std::string& part, bool own_session) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string path = program.string();
  std::string flag(PART_ARGUMENT);
  std::string name = part;
  char* argv[] = {path.data(), flag.data(), name.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns an error number instead of -1, so nonzero means failure; with null file
  // actions the child inherits the standard streams.
  const int failed = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (failed) throw std::runtime_error("posix_spawn failed");
  children.push_back(pid);
  return static_cast<long>(pid);
}

void wait_children() {
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  children.clear();
}

void serve_window(const std::string&, int, int) { throw std::runtime_error("a window step is for Windows only"); }

void die() {
  // SIGKILL cannot be caught, so no handler, destructor or stream flush runs first.
  raise(SIGKILL);
  _exit(137);
}

}  // namespace dabori::stand_in
