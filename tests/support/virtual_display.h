// A virtual X display of the test's own (Xvfb on a free display number), screenshots of
// it, and the X tools that drive windows on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "app/settings/settings.h"

namespace dabori::test {

class VirtualDisplay {
 public:
  VirtualDisplay(int width = 1280, int height = 800);  // throws when Xvfb does not start
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  std::string name;  // ":N", the value for DISPLAY

  // Runs an X tool (xdotool, import, …) on this display; its exit code and output.
  std::pair<int, std::string> run(const std::vector<std::string>& argv) const;
  // The whole screen as a PNG file.
  void screenshot(const fs::path& png) const;
  // The ids of visible windows whose class matches, found by xdotool.
  std::vector<std::string> windows(const std::string& class_name) const;

 private:
  std::unique_ptr<Child> server_;
};

// Where screenshots go: build*/screenshots/, made on first use.
fs::path screenshot_path(const std::string& name);

}  // namespace dabori::test
