// The caption painter: every visible top-level window of this process gets a dark caption
// in the program's colours, once per run.
#include <windows.h>
#include <dwmapi.h>

#include <chrono>
#include <set>
#include <thread>

#include "ui/captions.h"

namespace dabori::ui {

namespace {

constexpr DWORD CAPTION_BG = 0x000D0B0B;  // #0b0b0d
constexpr DWORD CAPTION_FG = 0x00EEECF4;  // #f4ecee
constexpr DWORD CAPTION_BD = 0x005C89A8;  // #a8895c
constexpr auto PASS_EVERY = std::chrono::milliseconds(250);

void paint(HWND window) {
  // Attribute numbers as the desktop window manager knows them; older systems ignore some.
  const struct {
    DWORD attribute;
    INT32 value;
  } steps[] = {
      {20, 1},  // DWMWA_USE_IMMERSIVE_DARK_MODE
      {35, static_cast<INT32>(CAPTION_BG)},  // DWMWA_CAPTION_COLOR
      {36, static_cast<INT32>(CAPTION_FG)},  // DWMWA_TEXT_COLOR
      {34, static_cast<INT32>(CAPTION_BD)},  // DWMWA_BORDER_COLOR
  };
  for (const auto& step : steps) DwmSetWindowAttribute(window, step.attribute, &step.value, sizeof step.value);
}

struct Pass {
  DWORD process;
  std::set<HWND>* painted;
};

BOOL CALLBACK visit(HWND window, LPARAM lparam) {
  auto* pass = reinterpret_cast<Pass*>(lparam);
  if (IsWindowVisible(window) && !pass->painted->count(window)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == pass->process) {
      paint(window);
      pass->painted->insert(window);
    }
  }
  return TRUE;
}

// Polls, since when the web view's window shows cannot be learnt from outside.
void theme_titlebars(double seconds) {
  std::set<HWND> painted;
  Pass pass{GetCurrentProcessId(), &painted};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    EnumWindows(visit, reinterpret_cast<LPARAM>(&pass));
    std::this_thread::sleep_for(PASS_EVERY);
  }
}

}  // namespace

void paint_captions(double seconds) {
  std::thread(theme_titlebars, seconds).detach();
}

}  // namespace dabori::ui
