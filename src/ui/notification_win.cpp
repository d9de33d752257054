#include <windows.h>

#include <shellapi.h>

#include "base/identity.h"
#include "platform/wide.h"
#include "ui/notification.h"

namespace dabori::ui {

namespace {

constexpr UINT ICON_MESSAGE = WM_APP + 7;
constexpr UINT ICON_ID = 1;
constexpr int PROGRAM_ICON = 1;  // the resource script's icon

std::function<void()> clicked;  // the loop's thread alone touches it

NOTIFYICONDATAW icon_data(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = ICON_ID;
  return data;
}

// The balloon lives on an icon in the notification area, which goes once the balloon has.
LRESULT CALLBACK icon_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == ICON_MESSAGE) {
    switch (LOWORD(lparam)) {
      case NIN_BALLOONUSERCLICK:
        if (clicked) clicked();
        [[fallthrough]];
      case NIN_BALLOONTIMEOUT:
      case NIN_BALLOONHIDE: {
        NOTIFYICONDATAW data = icon_data(window);
        Shell_NotifyIconW(NIM_DELETE, &data);
        return 0;
      }
      default: return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND icon_window() {
  static HWND window = [] {
    WNDCLASSW cls{};
    cls.lpfnWndProc = icon_proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"dabori_notice";
    RegisterClassW(&cls);
    return CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
  }();
  return window;
}

// Copies as much of text as fits the fixed field, always ended.
template <std::size_t N>
void fill(wchar_t (&field)[N], const std::wstring& text) {
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(field, n);
  field[n] = L'\0';
}

}  // namespace

bool notify(const std::string& text, std::function<void()> on_click) {
  HWND owner = icon_window();
  if (!owner) return false;
  clicked = std::move(on_click);
  NOTIFYICONDATAW data = icon_data(owner);
  data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP | NIF_INFO;
  data.uCallbackMessage = ICON_MESSAGE;
  data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(PROGRAM_ICON));
  data.dwInfoFlags = NIIF_INFO;
  fill(data.szTip, to_wide(APP_NAME));
  fill(data.szInfoTitle, to_wide(APP_NAME));
  fill(data.szInfo, to_wide(text));
  // A notice still on show is replaced, not stacked.
  if (Shell_NotifyIconW(NIM_MODIFY, &data)) return true;
  return Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

}  // namespace dabori::ui
