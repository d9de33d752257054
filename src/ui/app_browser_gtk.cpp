// Chromium's application window on X11, found through the window manager's client list.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <stdexcept>

#include "platform/search_path.h"
#include "ui/app_browser.h"
#include "ui/work_area.h"

namespace dabori::ui {

namespace {

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

// The values of a window's property of 32-bit items (Xlib hands them out as longs).
std::vector<unsigned long> property(Display* x, Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 1L << 16, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      actual == type && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data) XFree(data);
  return values;
}

// Runs fn with X errors trapped (a window that went meanwhile fails the calls, not the
// program); true when none came.
template <typename Fn>
bool without_errors(Fn fn) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  fn();
  return gdk_x11_display_error_trap_pop(display) == 0;  // waits for the answers
}

class XClientWindow : public SizedWindow {
 public:
  XClientWindow(Display* x, Window window) : x_(x), window_(window) {}

  WindowSize size() override {
    XWindowAttributes attributes{};
    Status got = 0;
    if (!without_errors([&] { got = XGetWindowAttributes(x_, window_, &attributes); }) || !got) {
      throw std::runtime_error("창이 닫혔습니다.");
    }
    return {attributes.width, attributes.height};
  }

  void resize(WindowSize size) override {
    if (!without_errors([&] { XResizeWindow(x_, window_, static_cast<unsigned>(size.w), static_cast<unsigned>(size.h)); })) {
      throw std::runtime_error("창이 닫혔습니다.");
    }
  }

  std::optional<WindowSize> work_area() override { return primary_work_area(); }

  bool active() override {
    bool is_active = false;
    without_errors([&] {
      const auto shown = property(x_, DefaultRootWindow(x_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
      is_active = !shown.empty() && shown.front() == window_;
    });
    return is_active;
  }

  // Another program's window is activated through the window manager, as a pager would.
  void bring_forward() override {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(x_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // the source: a pager
    event.xclient.data.l[1] = CurrentTime;
    without_errors([&] {
      XSendEvent(x_, DefaultRootWindow(x_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    });
  }

 private:
  Display* x_;
  Window window_;
};

}  // namespace

std::optional<std::string> find_app_browser() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (auto found = search_path(name)) return found;
  }
  return std::nullopt;
}

// No keyring prompt for a profile that keeps no passwords.
std::vector<std::string> app_browser_switches() { return {"--password-store=basic"}; }

std::shared_ptr<SizedWindow> find_process_window(long pid) {
  Display* x = x_display();
  if (!x) return nullptr;  // only X11 lets a program find and size another's window
  Window found = None;
  without_errors([&] {
    for (const unsigned long client : property(x, DefaultRootWindow(x), "_NET_CLIENT_LIST", XA_WINDOW)) {
      const auto owner = property(x, client, "_NET_WM_PID", XA_CARDINAL);
      if (owner.empty() || ::getpgid(static_cast<pid_t>(owner.front())) != pid) continue;
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(x, client, &attributes) && attributes.map_state == IsViewable) {
        found = client;
        return;
      }
    }
  });
  return found == None ? nullptr : std::make_shared<XClientWindow>(x, found);
}

}  // namespace dabori::ui
