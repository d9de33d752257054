/*
 * Plays the engine in tests with a scripted program put where the engine is looked for. Test and
 * runs talk through files in one folder: the test creates gates, the runs leave marks and pid
 * files. The queries read that folder afresh on each call.
 */
#include "support/fake_engine.h"

#include <fstream>

namespace dabori::test {

FakeEngine::FakeEngine(const TempHome& home) : control_(home.root / "engine"), user_bin_(home.folders.user_bin) {
  fs::create_directories(control_ / "nobin");
  path_.emplace("PATH", to_utf8(control_ / "nobin"));
}

FakeEngine::FakeEngine(const TempHome& home, const Script& script) : FakeEngine(home) {
  Script installed = script;
  installed.control(to_utf8(control_));
  installed.always(Steps().mark("run.{url}.{pid}").write("{control}/pid.{url}", "{pid}\n"));
  write_stand_in(file(), installed);
}

fs::path FakeEngine::file() const { return user_bin_ / YTDLP_NAME; }

void FakeEngine::open_gate(const std::string& name) const { write_text(control_ / ("gate." + name), ""); }

bool FakeEngine::has_mark(const std::string& name) const { return fs::exists(control_ / name); }

int FakeEngine::runs(const std::string& url) const {
  const std::string prefix = "run." + url + ".";
  int count = 0;
  for (const auto& entry : fs::directory_iterator(control_)) {
    // The closing dot keeps longer links out: "run.a." does not match "run.ab.7".
    if (entry.path().filename().string().starts_with(prefix)) ++count;
  }
  return count;
}

long FakeEngine::pid_in(const std::string& name) const {
  std::ifstream file(control_ / name);
  long pid = -1;
  // A missing file and one without a number both end here as -1.
  return (file >> pid) ? pid : -1;
}

}  // namespace dabori::test
