// A scripted stand-in for the engine, for deterministic job-manager cases, and the small
// helpers such cases need: a temporary home and polling with a deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace dabori::test {

namespace fs = std::filesystem;

// Polls `done` until it holds or `limit` has passed; true when it held.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(90));

// A fresh folder that stands in for LOCALAPPDATA and HOME; the program's folders are
// resolved again inside it. Removed with everything in it at the end.
class FakeEngineHome {
 public:
  FakeEngineHome();
  ~FakeEngineHome();
  FakeEngineHome(const FakeEngineHome&) = delete;
  FakeEngineHome& operator=(const FakeEngineHome&) = delete;

  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// A shell script installed as the engine in USER_BIN. The body runs with these at hand:
//   $url        the link (the last argument)      $out   the destination folder (--paths)
//   $D          the script's control folder
//   mark NAME   leaves the marker NAME in $D      gate NAME   waits until open_gate(NAME)
//   save FILE   writes FILE into $out and prints its final-file line
// Every run first leaves the marker "run.<link>.<pid>" and "pid.<link>" holding its pid.
class FakeEngine {
 public:
  // PATH is pointed at an empty folder so that no other engine can be found.
  explicit FakeEngine(const std::string& body);
  // Installs nothing: the engine is missing.
  FakeEngine();
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  void open_gate(const std::string& name) const;
  bool has_mark(const std::string& name) const;
  int runs(const std::string& url) const;
  // The pid that the body wrote into the marker NAME, or -1.
  long pid_in(const std::string& name) const;

  const fs::path& control() const { return control_; }
  static const fs::path& script_path();

 private:
  fs::path control_;
};

// Whether a process with that pid still runs (a zombie counts as ended).
bool process_alive(long pid);

}  // namespace dabori::test
