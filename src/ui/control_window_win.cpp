/*
 * Builds the small Win32 window with the program's text and a close button, and keeps it topmost
 * until a timer ends that. Its ControlState hangs on the window's user data from just after
 * creation until WM_DESTROY, which frees it and runs on_closed. The button and WM_CLOSE share one
 * path through may_close, while the end of the session skips the question. The returned function
 * holds just the window handle and checks it at each call.
 */
#include <windows.h>

#include <memory>
#include <stdexcept>

#include "platform/wide.h"
#include "ui/control_window.h"

namespace dabori::ui {

namespace {

constexpr UINT_PTR END_TOPMOST_TIMER = 1;
constexpr int BUTTON_ID = 1;
constexpr int BUTTON_WIDTH = 120;  // about 14 characters
constexpr int BUTTON_HEIGHT = 28;

// Owned by the window through GWLP_USERDATA; the member order matters to the brace initialisation
// in open_control_window.
struct ControlState {
  std::function<void()> on_closed;
  HFONT font = nullptr;
  UnfinishedJobs unfinished;
};

// The user's close: at once, or after the question.
void close_by_user(HWND window, const ControlState* state) {
  // A null state has no jobs to ask about, so the window is destroyed directly.
  if (!state || may_close(state->unfinished, window, [window] { DestroyWindow(window); })) DestroyWindow(window);
}

LRESULT CALLBACK control_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<ControlState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == BUTTON_ID) close_by_user(window, state);
      return 0;
    case WM_CLOSE:
      close_by_user(window, state);
      return 0;
    case WM_ENDSESSION:
      // The system is ending: no question, the store keeps the queue for the next start.
      if (wparam) DestroyWindow(window);
      return 0;
    case WM_TIMER:
      if (wparam == END_TOPMOST_TIMER) {
        // Win32 timers repeat until killed.
        KillTimer(window, END_TOPMOST_TIMER);
        SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      }
      return 0;
    case WM_DESTROY:
      if (state) {
        // Cleared before the state is freed, so that messages arriving during on_closed or after
        // it find null and not a dangling pointer.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        std::unique_ptr<ControlState> owned(state);
        if (owned->font) DeleteObject(owned->font);
        if (auto fn = std::move(owned->on_closed)) fn();
      }
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// The caller owns the font; on null the controls keep their default one.
HFONT message_font() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

// Topmost until the timer lets it down; a window that has gone is left alone.
void keep_topmost(HWND window, std::chrono::milliseconds how_long) {
  if (!IsWindow(window)) return;
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(window);
  // Setting a timer with the same id replaces the running one, so a repeated call starts the time
  // afresh.
  SetTimer(window, END_TOPMOST_TIMER, static_cast<UINT>(how_long.count()), nullptr);
}

}  // namespace

KeepAbove open_control_window(const std::string& title, const std::string& app_name, const std::string& url,
                              std::function<void()> on_closed, UnfinishedJobs unfinished) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW cls{};
  cls.lpfnWndProc = control_proc;
  cls.hInstance = instance;
  cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = L"dabori_control";
  // On a later call the class already exists; this then fails and the window is made from the
  // registered class.
  RegisterClassW(&cls);

  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // not resizable
  RECT frame{0, 0, CONTROL_WIDTH, CONTROL_HEIGHT};
  // Grows the frame so that the client area gets the CONTROL size. left and top can turn negative,
  // hence the subtractions below.
  AdjustWindowRect(&frame, style, FALSE);
  HWND window = CreateWindowExW(0, cls.lpszClassName, to_wide(title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
  if (!window) throw std::runtime_error("control window");

  // Made only once the window exists, so the throw above leaks nothing; messages sent during
  // creation see a null state.
  auto* state = new ControlState{std::move(on_closed), message_font(), std::move(unfinished)};
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));

  // Leaves 14 pixels under the button. If CONTROL_HEIGHT were 200, the button would start at 158
  // and the label would run from 8 to 150.
  const int button_top = CONTROL_HEIGHT - 14 - BUTTON_HEIGHT;
  HWND label = CreateWindowExW(0, L"STATIC", to_wide(control_window_text(app_name, url)).c_str(),
                               WS_CHILD | WS_VISIBLE | SS_CENTER, 16, 8, CONTROL_WIDTH - 32, button_top - 16, window,
                               nullptr, instance, nullptr);
  HWND button = CreateWindowExW(0, L"BUTTON", to_wide(CONTROL_BUTTON).c_str(), WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON,
                                (CONTROL_WIDTH - BUTTON_WIDTH) / 2, button_top, BUTTON_WIDTH, BUTTON_HEIGHT, window,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(BUTTON_ID)), instance, nullptr);
  for (HWND child : {label, button}) {
    if (child && state->font) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), TRUE);
  }

  ShowWindow(window, SW_SHOWNORMAL);
  keep_topmost(window, CONTROL_TOPMOST);
  return [window](std::chrono::milliseconds how_long) { keep_topmost(window, how_long); };
}

}  // namespace dabori::ui
