/*
 * Implements the same calls on Win32. spawn starts a helper on this process's standard handles and
 * stores its process handle in a process-wide list; wait_children waits on those handles, closes
 * them and empties the list. The window call never returns to its caller.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <stdexcept>
#include <vector>

#include "stand_in/script_file.h"
#include "stand_in/stand_in_os.h"
#include "platform/wide.h"

namespace dabori::stand_in {

namespace {
// Owned handles: each stays open from spawn until wait_children closes it, which also keeps the
// process id from being reused.
std::vector<HANDLE> children;

std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }
}  // namespace

void binary_streams() {
  // In text mode the C runtime would write each \n as \r\n and change the bytes.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

long own_pid() { return static_cast<long>(GetCurrentProcessId()); }

std::string environment_lines() {
  std::string lines;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a row of null-terminated strings closed by an empty one; the +1 steps over each
  // terminator.
  for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) lines += from_wide(entry) + "\n";
  FreeEnvironmentStringsW(block);
  return lines;
}

long spawn(const std::filesystem::path& program, const std::string& part, bool own_session) {
  std::wstring command = quoted(program.wstring()) + L" " + to_wide(std::string(PART_ARGUMENT)) + L" " +
                         quoted(to_wide(part));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  const DWORD flags = own_session ? CREATE_NEW_PROCESS_GROUP : 0;
  // CreateProcessW may write into its command line, hence a mutable buffer; TRUE lets the child
  // inherit the handles set above.
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                      &info)) {
    throw std::runtime_error("CreateProcessW failed");
  }
  CloseHandle(info.hThread);
  children.push_back(info.hProcess);
  return static_cast<long>(info.dwProcessId);
}

void wait_children() {
  for (HANDLE child : children) {
    WaitForSingleObject(child, INFINITE);
    CloseHandle(child);
  }
  children.clear();
}

void serve_window(const std::string& title, int width, int height) {
  // STATIC is a class the system registers itself, so no window class or procedure is needed here.
  HWND window = CreateWindowExW(0, L"STATIC", to_wide(title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                width, height, nullptr, nullptr, nullptr, nullptr);
  if (!window) throw std::runtime_error("CreateWindowExW failed");
  ShowWindow(window, SW_SHOWNORMAL);
  // Served, so that another program's calls on it (a resize) are answered.
  for (MSG message; GetMessageW(&message, nullptr, 0, 0) > 0;) DispatchMessageW(&message);
  ExitProcess(0);
}

void die() {
  TerminateProcess(GetCurrentProcess(), 1);
  ExitProcess(1);
}

}  // namespace dabori::stand_in
