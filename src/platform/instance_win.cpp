#include <windows.h>

#include <atomic>

#include "platform/instance.h"
#include "platform/wide.h"

namespace dabori {

std::optional<bool> ONLY_INSTANCE;

namespace {

constexpr const wchar_t* MUTEX_NAME = L"dabori_single_instance";
constexpr DWORD ALREADY_EXISTS = 183;

// The console handler has no argument of ours; it finds the loop here. A stop that comes
// before the loop is known is kept until it is.
std::atomic<EventLoop*> stop_loop{nullptr};
std::atomic<bool> stop_requested{false};

BOOL WINAPI on_console_event(DWORD event) {
  stop_requested = true;
  if (EventLoop* loop = stop_loop.load()) loop->quit();
  // Windows ends the process as soon as a close, log-off or shut-down handler returns;
  // wait here so the main thread can kill the engines first and end the process itself.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

// One per session, whatever the data folder: the self-update replaces the one program folder.
std::optional<RunningInstance> already_running(const fs::path&) {
  // The handle stays open for the life of the process, so the mutex lives exactly as long.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, MUTEX_NAME);
  const DWORD err = GetLastError();
  if (mutex && err == ALREADY_EXISTS) {
    ONLY_INSTANCE = false;
    return RunningInstance{};
  }
  ONLY_INSTANCE = true;
  return std::nullopt;
}

// The mutex names no process to ask; the second start says where the window is instead.
bool ask_to_show(const RunningInstance&) { return false; }

void show_on_request(EventLoop&, std::function<void()>) {}

void use_utf8_console() {
  SetConsoleOutputCP(CP_UTF8);
}

void show_message_box(const std::string& text, const std::string& caption) {
  MessageBoxW(nullptr, to_wide(text).c_str(), to_wide(caption).c_str(), MB_OK | MB_ICONINFORMATION);
}

void block_stop_signals() { SetConsoleCtrlHandler(on_console_event, TRUE); }

void quit_on_stop_signal(EventLoop& loop) {
  stop_loop = &loop;
  if (stop_requested) loop.quit();
}

}  // namespace dabori
