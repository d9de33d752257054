// Real windows for tests: a virtual X display of a known size with a window manager, and a
// session bus of its own, both ended with the object.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_home.h"
#include "support/virtual_display.h"

namespace dabori::test {

// A child that is ended, with everything it started, when its owner goes, also when the
// owner's constructor throws half-way.
struct EndChild {
  void operator()(Child* child) const;
};
using OwnedChild = std::unique_ptr<Child, EndChild>;

// A new folder of its own under the temporary folder, removed with the object.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  fs::path path;
};

// A D-Bus session bus for one test; DBUS_SESSION_BUS_ADDRESS points there for the test
// process while it lives.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  std::string address;

 private:
  TempFolder home_;  // what the bus starts on demand keeps its files here
  OwnedChild daemon_;
  std::optional<ScopedEnv> env_;
};

// A virtual display with openbox managing its windows, and a session bus: what a desktop
// gives the program.
class VirtualDesktop {
 public:
  explicit VirtualDesktop(int width = 1280, int height = 1024);
  ~VirtualDesktop();
  VirtualDesktop(const VirtualDesktop&) = delete;
  VirtualDesktop& operator=(const VirtualDesktop&) = delete;

  VirtualDisplay screen;
  SessionBus bus;

  // `base` with this desktop's DISPLAY and session bus.
  Env env(Env base = utf8_env()) const;
  // xdotool's trimmed output; throws std::runtime_error when it fails.
  std::string xdotool(const std::vector<std::string>& args) const;
  // The id of a visible window whose title is exactly `title`; empty when none showed in time.
  std::string wait_window(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  bool window_gone(const std::string& id) const;
  // The window's inner width and height, as xdotool reads them.
  std::pair<int, int> window_size(const std::string& id) const;
  void click(const std::string& id, int x, int y) const;
  // build*/screenshots/NAME.png of the window.
  fs::path screenshot(const std::string& id, const std::string& name) const;
  // How many colours the window shows: a page that has painted shows many.
  int colours(const std::string& id) const;
  // A digest of the window's pixels: the same digest, the same picture.
  std::string picture(const std::string& id) const;
  // How many of the window's pixels from row `from_y` down are exactly `colour` ("#RRGGBB").
  long pixels_of(const std::string& id, const std::string& colour, int from_y = 0) const;

 private:
  // The output of `argv` run on a screenshot of the window, whose name stands in for "{}" at
  // the start of an argument; empty when it fails.
  std::string examine(const std::string& id, std::vector<std::string> argv) const;

  TempFolder home_;  // the window manager's
  OwnedChild window_manager_;
};

}  // namespace dabori::test
