// A scripted stand-in for the engine, for deterministic job-manager cases.
#pragma once

#include <string>

#include "support/temp_home.h"
#include "support/wait_for.h"

namespace dabori::test {

// A shell script installed as the engine in USER_BIN. The body runs with these at hand:
//   $url        the link (the last argument)      $out   the destination folder (--paths)
//   $D          the script's control folder
//   mark NAME   leaves the marker NAME in $D      gate NAME   waits until open_gate(NAME)
//   save FILE   writes FILE into $out and prints its final-file line
// Every run first leaves the marker "run.<link>.<pid>" and the file "pid.<link>" with its pid.
// While it lives, PATH names an empty folder, so that no other engine can be found.
class FakeEngine {
 public:
  FakeEngine(const TempHome& home, const std::string& body);
  // Installs nothing: the engine is missing.
  explicit FakeEngine(const TempHome& home);
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  void open_gate(const std::string& name) const;
  bool has_mark(const std::string& name) const;
  int runs(const std::string& url) const;
  // The pid written into the file NAME, or -1.
  long pid_in(const std::string& name) const;

  const fs::path& control() const { return control_; }
  fs::path script() const;

 private:
  fs::path control_;
  std::string saved_path_;
};

// Whether a process with that pid still runs (a zombie counts as ended).
bool process_alive(long pid);

}  // namespace dabori::test
