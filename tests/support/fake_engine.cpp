#include "support/fake_engine.h"

#include <stdlib.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/settings/settings.h"

namespace dabori::test {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

fs::path fresh_folder(const std::string& stem) {
  std::random_device seed;
  for (;;) {
    fs::path candidate = fs::temp_directory_path() / (stem + std::to_string(seed()));
    if (fs::create_directory(candidate)) return candidate;
  }
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

const char* const PRELUDE = R"(#!/bin/sh
PATH=/usr/bin:/bin
D='@CONTROL@'
out= prev= url=
for a in "$@"; do [ "$prev" = --paths ] && out=$a; prev=$a; url=$a; done
mark() { : > "$D/$1"; }
gate() { while [ ! -e "$D/gate.$1" ]; do sleep 0.02; done; }
save() { printf 'media' > "$out/$1"; printf '@F@%s\n' "$out/$1"; }
mark "run.$url.$$"
echo $$ > "$D/pid.$url"
)";

}  // namespace

FakeEngineHome::FakeEngineHome() : root_(fresh_folder("dabori-home-")) {
  setenv("LOCALAPPDATA", (root_ / "AppData").c_str(), 1);
  setenv("HOME", root_.c_str(), 1);
  init_folders();
}

FakeEngineHome::~FakeEngineHome() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

const fs::path& FakeEngine::script_path() {
  static const fs::path path = USER_BIN / YTDLP_NAME;
  return path;
}

FakeEngine::FakeEngine() : control_(fresh_folder("dabori-engine-")) {
  fs::path empty = control_ / "nobin";
  fs::create_directory(empty);
  setenv("PATH", empty.c_str(), 1);
}

FakeEngine::~FakeEngine() {
  std::error_code ignored;
  fs::remove_all(control_, ignored);
}

FakeEngine::FakeEngine(const std::string& body) : FakeEngine() {
  std::string script = PRELUDE;
  script.replace(script.find("@CONTROL@"), 9, control_.string());
  fs::create_directories(script_path().parent_path());
  write_file(script_path(), script + body + "\n");
  fs::permissions(script_path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
}

void FakeEngine::open_gate(const std::string& name) const { write_file(control_ / ("gate." + name), ""); }

bool FakeEngine::has_mark(const std::string& name) const { return fs::exists(control_ / name); }

int FakeEngine::runs(const std::string& url) const {
  const std::string prefix = "run." + url + ".";
  int count = 0;
  for (const auto& entry : fs::directory_iterator(control_)) {
    if (entry.path().filename().string().starts_with(prefix)) ++count;
  }
  return count;
}

long FakeEngine::pid_in(const std::string& name) const {
  std::ifstream file(control_ / name);
  long pid = -1;
  file >> pid;
  return file ? pid : -1;
}

bool process_alive(long pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the command name, which stands in parentheses.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace dabori::test
