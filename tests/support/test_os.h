// What tests need from the system, alike everywhere: the environment, fresh temporary
// folders, and the polite way to stop a program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"

namespace dabori::test {

// Sets (or replaces) a variable of this process, with UTF-8 name and value.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);
// The variable's value as UTF-8, nothing when it is unset.
std::optional<std::string> get_env(const std::string& name);

// Sets (or, with nothing, unsets) a variable while it lives, then restores the value it
// had, or its absence.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void put(const std::optional<std::string>& value) const;
  std::string name_;
  std::optional<std::string> saved_;
};

// A new, empty folder in the system's temporary folder, its name starting with prefix.
std::filesystem::path make_temp_folder(const std::string& prefix);

// Asks a program to stop as a user would from its console: SIGTERM on POSIX systems, Ctrl+C
// on Windows (the program must be a console program).
void ask_to_stop(Child& child);

// Whether a process with that pid still runs (a zombie counts as ended).
bool process_alive(long pid);

}  // namespace dabori::test
