/*
 * Gives window tests a desktop of their own: a session bus and a window manager run as child
 * processes, each with a temporary folder as its home. The constructors wait for the bus address
 * and for the window manager's mark, so env() can then point programs at a desktop that is ready.
 * Windows are found, measured and clicked through xdotool. Pictures go through ImageMagick:
 * screenshot() saves a window, examine() runs a tool on that image, and the colour and pixel
 * queries parse its output.
 */
#include "support/desktop_session.h"

#include <stdlib.h>

#include <stdexcept>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "support/wait_for.h"
#include "support/headless.h"

namespace dabori::test {

namespace {

// The XDG variables take precedence over HOME, so left in place they would lead back to the real
// folders.
Env in_home(Env env, const fs::path& home) {
  env["HOME"] = home.string();
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) env.erase(name);
  return env;
}

}  // namespace

// Killing comes first, since waiting for a daemon that does not end by itself would block.
void EndChild::operator()(Child* child) const {
  child->kill_tree();
  child->wait();
  delete child;
}

// Helpers' settings and logs stay out of the real home.
TempFolder::TempFolder() {
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and path is set only
  // afterwards.
  std::string pattern = (fs::temp_directory_path() / "dabori-desktop-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code form does not throw on a failed removal, which matters in a destructor.
  fs::remove_all(path, ec);
}

SessionBus::SessionBus() {
  // Its socket goes into the bus's own folder: the default leaves one in /tmp for every bus.
  daemon_.reset(new Child({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                           "--address=unix:dir=" + home_.path.string()},
                          in_home(utf8_env(), home_.path), Streams::separate));
  address = read_first_line(*daemon_, 30);
  env_.emplace("DBUS_SESSION_BUS_ADDRESS", address);
}

// The body runs before the members are destroyed, so env_ is reset while the daemon is still
// alive.
SessionBus::~SessionBus() { env_.reset(); }

VirtualDesktop::VirtualDesktop(int width, int height) : screen(width, height) {
  window_manager_.reset(new Child({"openbox", "--sm-disable"}, in_home(env(), home_.path), Streams::discarded));
  // A window mapped before the manager runs would stay unmanaged: wait for its mark.
  const bool managed = wait_for([&] {
    // xprop can exit with 0 although the property is missing, so its output is checked too.
    const auto [code, out] = screen.run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
    return code == 0 && out.find("window id") != std::string::npos;
  }, std::chrono::seconds(30));
  if (!managed) throw std::runtime_error("the window manager did not start");
}

VirtualDesktop::~VirtualDesktop() = default;

Env VirtualDesktop::env(Env base) const {
  base["DISPLAY"] = screen.name;
  base["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
  // Toolkits may prefer Wayland when this is set and would then open their windows elsewhere.
  base.erase("WAYLAND_DISPLAY");
  return base;
}

std::string VirtualDesktop::xdotool(const std::vector<std::string>& args) const {
  // xdotool types only what the locale lets it read.
  std::vector<std::string> argv{"env", "LC_ALL=C.UTF-8", "xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto [code, out] = screen.run(argv);
  if (code != 0) throw std::runtime_error("xdotool failed: " + out);
  return out;
}

// The title is matched whole, as a regular expression. Returns the first id found, or an empty
// string when the limit passes.
std::string VirtualDesktop::wait_window(const std::string& title, std::chrono::milliseconds limit) const {
  std::string id;
  wait_for([&] {
    try {
      const std::string found = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
      id = found.substr(0, found.find('\n'));
      return !id.empty();
    } catch (...) {
      return false;  // none yet
    }
  }, limit);
  return id;
}

// Any failure of xdotool counts as the window being gone.
bool VirtualDesktop::window_gone(const std::string& id) const {
  try {
    xdotool({"getwindowname", id});
    return false;
  } catch (...) {
    return true;
  }
}

std::pair<int, int> VirtualDesktop::window_size(const std::string& id) const {
  std::istringstream lines(xdotool({"getwindowgeometry", "--shell", id}));
  int w = 0;
  int h = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("WIDTH=")) w = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) h = std::stoi(line.substr(7));
  }
  return {w, h};
}

void VirtualDesktop::click(const std::string& id, int x, int y) const {
  // The click lands wherever the pointer is, so the pointer moves first, to a place relative to
  // the window.
  xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
  xdotool({"click", "1"});
}

fs::path VirtualDesktop::screenshot(const std::string& id, const std::string& name) const {
  const fs::path file = screenshot_path(name + ".png");
  // A window the window manager is still mapping cannot be read yet.
  std::string failure;
  const bool taken = wait_for([&] {
    const auto [code, out] = screen.run({"import", "-window", id, file.string()});
    failure = out;
    return code == 0;
  }, std::chrono::seconds(10));
  if (!taken) throw std::runtime_error("import failed: " + failure);
  return file;
}

std::string VirtualDesktop::examine(const std::string& id, std::vector<std::string> argv) const {
  // Named after the display and window: window tests run side by side in one build tree.
  const fs::path file = screenshot(id, "_identify-" + screen.name.substr(screen.name.find(':') + 1) + "-" + id);
  // What follows the braces is kept: "{}[800x560+0+40]" becomes the file's path with that crop.
  for (std::string& arg : argv) {
    if (arg.starts_with("{}")) arg = file.string() + arg.substr(2);
  }
  const auto [code, out] = screen.run(argv);
  std::error_code ec;
  fs::remove(file, ec);
  return code == 0 ? out : "";
}

int VirtualDesktop::colours(const std::string& id) const {
  const std::string count = examine(id, {"identify", "-format", "%k", "{}"});
  return count.empty() ? 0 : std::stoi(count);
}

// ImageMagick's signature is a hash of the pixels, so equal strings mean equal pictures.
std::string VirtualDesktop::picture(const std::string& id) const { return examine(id, {"identify", "-format", "%#", "{}"}); }

long VirtualDesktop::pixels_of(const std::string& id, const std::string& colour, int from_y) const {
  const auto [w, h] = window_size(id);
  if (from_y >= h) return 0;
  // For an 800x600 window and from_y 40 this is "800x560+0+40".
  const std::string part = std::to_string(w) + "x" + std::to_string(h - from_y) + "+0+" + std::to_string(from_y);
  // The histogram: a line "  COUNT: (r,g,b) #RRGGBB name" for each colour.
  std::istringstream lines(examine(id, {"convert", "{}[" + part + "]", "-format", "%c", "histogram:info:-"}));
  for (std::string line; std::getline(lines, line);) {
    // stol skips the leading blanks and stops at the colon, leaving the count.
    if (line.find(" " + colour + " ") != std::string::npos) return std::stol(line);
  }
  return 0;
}

}  // namespace dabori::test
