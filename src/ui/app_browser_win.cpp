// Edge, which every Windows 10 and 11 has, as the application window's browser.
#include <windows.h>

#include <stdexcept>

#include "base/path_text.h"
#include "platform/platform.h"
#include "platform/wide.h"
#include "ui/app_browser.h"
#include "ui/work_area.h"

namespace dabori::ui {

namespace {

constexpr const wchar_t* APP_PATH_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// The path that the documented App Paths key gives, the user's own before the machine's.
std::optional<fs::path> registered_edge() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t path[MAX_PATH * 2];
    // RegGetValueW counts in bytes and overwrites the size, so it is set anew for each root. A
    // value too long for the buffer fails the call, and the next root is tried.
    DWORD size = sizeof path;
    // RRF_RT_REG_SZ also takes a REG_EXPAND_SZ value, expanded.
    if (RegGetValueW(root, APP_PATH_KEY, nullptr, RRF_RT_REG_SZ, nullptr, path, &size) == ERROR_SUCCESS) {
      std::wstring text(path);
      // The value may come quoted.
      if (text.size() > 1 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
      return fs::path(text);
    }
  }
  return std::nullopt;
}

// Holds a bare HWND without owning it. The window may go at any time: size and resize then throw,
// active is false and bring_forward does nothing.
class Win32Window : public SizedWindow {
 public:
  explicit Win32Window(HWND window) : window_(window) {}

  WindowSize size() override {
    RECT r{};
    if (!IsWindow(window_) || !GetWindowRect(window_, &r)) throw std::runtime_error("창이 닫혔습니다.");
    // The outer size, frame included, which is also what SetWindowPos takes in resize: edges at
    // 100 and 1300 give a width of 1200.
    return {r.right - r.left, r.bottom - r.top};
  }

  void resize(WindowSize size) override {
    if (!SetWindowPos(window_, nullptr, 0, 0, static_cast<int>(size.w), static_cast<int>(size.h),
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      throw std::runtime_error("창이 닫혔습니다.");
    }
  }

  std::optional<WindowSize> work_area() override { return primary_work_area(); }

  bool active() override { return IsWindow(window_) && GetForegroundWindow() == window_; }

  void bring_forward() override {
    if (!IsWindow(window_)) return;
    if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
    SetForegroundWindow(window_);
  }

 private:
  HWND window_;
};

struct Search {
  DWORD pid;
  HWND found = nullptr;
};

// TRUE goes on to the next window, FALSE ends the enumeration at the first match. A window with an
// owner, such as a dialog, is passed over.
BOOL CALLBACK look_at(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER)) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

std::optional<std::string> find_app_browser() {
  std::vector<fs::path> candidates;
  if (auto registered = registered_edge()) candidates.push_back(*registered);
  // The usual install folders, for a machine whose key is missing.
  for (const char* base : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    const std::string folder = env_text(base);
    // An unset variable is skipped: joined as empty text it would give a path relative to the
    // working directory.
    if (!folder.empty()) candidates.push_back(from_utf8(folder) / "Microsoft" / "Edge" / "Application" / "msedge.exe");
  }
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    // With ec, a path that cannot be examined counts as no file instead of throwing, and the next
    // candidate is tried.
    if (fs::is_regular_file(candidate, ec)) return to_utf8(candidate);
  }
  return std::nullopt;
}

std::vector<std::string> app_browser_switches() { return {}; }

std::shared_ptr<SizedWindow> find_process_window(long pid) {
  Search search{static_cast<DWORD>(pid)};
  // EnumWindows also returns FALSE when look_at stops it on a match, so search.found alone tells
  // the result.
  EnumWindows(look_at, reinterpret_cast<LPARAM>(&search));
  return search.found ? std::make_shared<Win32Window>(search.found) : nullptr;
}

}  // namespace dabori::ui
