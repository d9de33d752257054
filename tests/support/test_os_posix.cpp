/*
 * Implements the test helpers for the environment, temporary folders and processes with POSIX
 * calls; process_alive also reads Linux's /proc.
 */
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "support/test_os.h"

namespace dabori::test {

void set_env(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

void unset_env(const std::string& name) { unsetenv(name.c_str()); }

std::optional<std::string> get_env(const std::string& name) {
  const char* value = getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::filesystem::path make_temp_folder(const std::string& prefix) {
  // mkdtemp replaces the six X's in place, so it needs a writable buffer, and pattern then holds
  // the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void ask_to_stop(Child& child) { ::kill(static_cast<pid_t>(child.pid()), SIGTERM); }

bool process_alive(long pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter follows the command name, which stands in parentheses.
  const auto close = line.rfind(')');
  // In "12 (a) b) S 1" the last ')' ends the name, and the state S is two characters further on.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace dabori::test
