#include <signal.h>
#include <stdlib.h>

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
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void ask_to_stop(Child& child) { ::kill(static_cast<pid_t>(child.pid()), SIGTERM); }

}  // namespace dabori::test
