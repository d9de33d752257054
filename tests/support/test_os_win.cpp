#include <windows.h>
#include <stdlib.h>


#include <mutex>
#include <stdexcept>

#include "base/path_text.h"
#include "platform/crypto.h"
#include "platform/wide.h"
#include "support/test_os.h"

namespace dabori::test {

// _wputenv_s changes the C runtime's copy and the process's own, which Windows calls read.
// Windows keeps no empty variables: an empty value removes the variable.
void set_env(const std::string& name, const std::string& value) {
  _wputenv_s(to_wide(name).c_str(), to_wide(value).c_str());
}

void unset_env(const std::string& name) { _wputenv_s(to_wide(name).c_str(), L""); }

std::optional<std::string> get_env(const std::string& name) {
  const wchar_t* value = _wgetenv(to_wide(name).c_str());
  return value ? std::optional<std::string>(from_wide(value)) : std::nullopt;
}

std::filesystem::path make_temp_folder(const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[6];
    random_bytes(bytes, sizeof bytes);
    const auto folder = std::filesystem::temp_directory_path() / from_utf8(prefix + hex_of(bytes, sizeof bytes));
    if (std::filesystem::create_directory(folder)) return folder;
  }
  throw std::runtime_error("no new temporary folder");
}

// Joins the program's console for a moment to raise Ctrl+C there; this process ignores the
// event meanwhile. A process has one console at a time, so one stop at a time.
void ask_to_stop(Child& child) {
  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> lock(one_at_a_time);
  FreeConsole();
  if (AttachConsole(static_cast<DWORD>(child.pid()))) {
    SetConsoleCtrlHandler(nullptr, TRUE);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    FreeConsole();
    // The event reaches this process's handlers late; keep ignoring it until it has passed.
    Sleep(100);
    SetConsoleCtrlHandler(nullptr, FALSE);
  }
  AttachConsole(ATTACH_PARENT_PROCESS);
}

bool process_alive(long pid) {
  if (pid <= 0) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
}

}  // namespace dabori::test
