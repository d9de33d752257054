#include <windows.h>

#include <functional>

#include "ui/ui_loop.h"

namespace dabori::ui {

namespace {

using Work = std::function<void()>;
constexpr UINT WM_POSTED_WORK = WM_APP + 1;

// Posted work travels as a message to a message-only window, which, unlike a thread
// message, is not lost while a modal loop (a dialog, a message box) runs.
LRESULT CALLBACK work_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_POSTED_WORK) {
    auto* work = reinterpret_cast<Work*>(lparam);
    (*work)();
    delete work;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

class Win32Loop : public EventLoop {
 public:
  explicit Win32Loop(HWND target) : target_(target) {}

  void run() override {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  void post(Work fn) override {
    auto* work = new Work(std::move(fn));
    if (!PostMessageW(target_, WM_POSTED_WORK, 0, reinterpret_cast<LPARAM>(work))) delete work;
  }

  void quit() override {
    post([] { PostQuitMessage(0); });
  }

 private:
  HWND target_;
};

}  // namespace

std::unique_ptr<EventLoop> make_ui_loop() {
  WNDCLASSW cls{};
  cls.lpfnWndProc = work_window_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"dabori_posted_work";
  RegisterClassW(&cls);
  HWND target = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
  if (!target) return nullptr;
  return std::make_unique<Win32Loop>(target);
}

}  // namespace dabori::ui
