// The portable part of the process layer.
#include <exception>
#include <set>

#include "base/utf8.h"
#include "platform/process.h"
#include "base/text.h"

namespace dabori {

void Child::kill_tree() { signal(true); }
void Child::kill() { signal(false); }

void kill_tree(Child& child) { child.kill_tree(); }

namespace {

// Children register while they live; the lock comes before any child's own.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::set<Child*>& registry() {
  static std::set<Child*> children;
  return children;
}

}  // namespace

void Child::enter_registry() {
  tied_ = true;
  std::lock_guard<std::mutex> guard(registry_mutex());
  registry().insert(this);
}

void Child::leave_registry() {
  if (!tied_) return;
  std::lock_guard<std::mutex> guard(registry_mutex());
  registry().erase(this);
}

void end_tied_children() {
  std::lock_guard<std::mutex> guard(registry_mutex());
  for (Child* child : registry()) child->kill_tree();
}

Env utf8_env() {
  Env env = process_env();
  // GCC 12 at -O3 wrongly sees overlapping copies in assigning a literal to a string
  // (its bug 105651); the copies never overlap.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  env["PYTHONUTF8"] = "1";
  env["PYTHONIOENCODING"] = "utf-8";
#pragma GCC diagnostic pop
  return env;
}

std::pair<int, std::string> run_quiet(const std::vector<std::string>& cmd, double timeout_seconds) {
  return run_quiet(cmd, timeout_seconds, utf8_env());
}

std::pair<int, std::string> run_quiet(const std::vector<std::string>& cmd, double timeout_seconds, const Env& env) {
  try {
    Captured got = capture(cmd, timeout_seconds, env);
    return {got.code, std::string(trim_blanks(utf8_lossy(got.out + got.err)))};
  } catch (const std::exception& e) {
    return {-1, e.what()};
  }
}

}  // namespace dabori
