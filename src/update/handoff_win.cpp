#include <windows.h>

#include <system_error>

#include "update/handoff.h"

namespace dabori {

void start_helper(const fs::path& script, const Env& env) {
  std::wstring line = L"cmd.exe /c \"" + script.wstring() + L"\"";
  std::wstring block = environment_block(env);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No handles inherited: the script outlives us and must hold nothing of ours open.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                      block.data(), nullptr, &si, &pi)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cmd.exe");
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

long current_pid() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace dabori
