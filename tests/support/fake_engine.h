// A scripted stand-in for the engine, for deterministic job-manager cases.
#pragma once

#include <optional>
#include <string>

#include "support/stand_in.h"
#include "support/test_os.h"
#include "support/temp_home.h"
#include "support/wait_for.h"

namespace dabori::test {

// The stand-in (support/stand_in.h) installed as the engine in the home's user_bin, its marks in
// control(). Every run first leaves the mark "run.<link>.<pid>" and the file "pid.<link>"
// with its pid, then does what the script says. While it lives, PATH names an empty folder,
// so that no other engine can be found.
class FakeEngine {
 public:
  FakeEngine(const TempHome& home, const Script& script);
  // Installs nothing: the engine is missing.
  explicit FakeEngine(const TempHome& home);
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  void open_gate(const std::string& name) const;
  bool has_mark(const std::string& name) const;
  int runs(const std::string& url) const;
  // The pid written into the file NAME, or -1.
  long pid_in(const std::string& name) const;

  const fs::path& control() const { return control_; }
  fs::path file() const;

 private:
  fs::path control_;
  fs::path user_bin_;
  std::optional<ScopedEnv> path_;
};


}  // namespace dabori::test
