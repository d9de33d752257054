// The program as an installed release would run it, pointed at a loopback update server:
// the update host is 127.0.0.1 on the port in DABORI_TEST_UPDATE_PORT, and the hand-off,
// which only Windows can make, is a stand-in. Only the window tests build and run it.
//
//   DABORI_TEST_ONLY_INSTANCE=1  count as the only instance (Linux has no guard)
//   DABORI_TEST_HANDOFF=FILE     the stand-in writes the installer's path and the target there
//   DABORI_TEST_HANDOFF_HOLD=F   ... then waits, with the window live, until F exists
//   DABORI_TEST_HANDOFF_FAIL=1   ... then reports a failed hand-off
#include <glib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "main/app.h"
#include "update/update.h"

namespace {

std::string env_or(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

dabori::HandOffResult stand_in_hand_off(const dabori::fs::path& setup_path, const std::string& target) {
  std::ofstream(env_or("DABORI_TEST_HANDOFF", "/dev/null")) << setup_path.string() << "\n" << target << "\n";
  if (const std::string hold = env_or("DABORI_TEST_HANDOFF_HOLD"); !hold.empty()) {
    while (!dabori::fs::exists(hold)) {
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (env_or("DABORI_TEST_HANDOFF_FAIL") == "1") return {false, "RuntimeError: stand-in hand-off failed"};
  return {true, ""};
}

}  // namespace

int main(int argc, char** argv) {
  dabori::UPDATE_SITE = {"127.0.0.1", std::stoi(env_or("DABORI_TEST_UPDATE_PORT", "9")), "", true,
                         stand_in_hand_off, env_or("DABORI_TEST_ONLY_INSTANCE") == "1", {}};
  return dabori::app_main(argc, argv);
}
