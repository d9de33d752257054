#include "support/virtual_display.h"

#include <sstream>
#include <stdexcept>

#include "base/text.h"
#include "support/headless.h"

namespace dabori::test {

VirtualDisplay::VirtualDisplay(int width, int height) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  server_ = std::make_unique<Child>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
      process_env(), Streams::separate);
  // Xvfb writes the display number it chose, and a line end, once it accepts clients.
  // GCC 12 at -O3 wrongly sees overlapping copies in a literal plus a string (its bug
  // 105651); the copies never overlap.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  name = ":" + read_first_line(*server_, 30);
#pragma GCC diagnostic pop
}

VirtualDisplay::~VirtualDisplay() {
  server_->kill();
  server_->wait();
}

std::pair<int, std::string> VirtualDisplay::run(const std::vector<std::string>& argv) const {
  Env env = process_env();
  env["DISPLAY"] = name;
  const Captured got = capture(argv, 30, env);
  return {got.code, std::string(trim_blanks(got.out + got.err))};
}

void VirtualDisplay::screenshot(const fs::path& png) const {
  const auto [code, output] = run({"import", "-window", "root", png.string()});
  if (code != 0) throw std::runtime_error("screenshot failed: " + output);
}

std::vector<std::string> VirtualDisplay::windows(const std::string& class_name) const {
  const auto [code, output] = run({"xdotool", "search", "--onlyvisible", "--class", class_name});
  std::vector<std::string> ids;
  if (code != 0) return ids;
  std::istringstream lines(output);
  for (std::string id; lines >> id;) ids.push_back(id);
  return ids;
}

fs::path screenshot_path(const std::string& name) {
  const fs::path folder = fs::path(TEST_BINARY_DIR).parent_path() / "screenshots";
  fs::create_directories(folder);
  return folder / name;
}

}  // namespace dabori::test
