// A small process tree for the kill tests, the way an engine starts ffmpeg:
//   process_tree sleep          sleeps five minutes
//   process_tree parent         starts "sleep" with a plain CreateProcessW, prints its pid, sleeps
//   process_tree parent-exits   the same, but ends at once, leaving the sleeper parentless
//   process_tree leaves-holder  the same, the sleeper holding this one's output
//   process_tree owner          starts "parent" as a Child tied to it, prints "CHILD GRANDCHILD",
//                               sleeps
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/process.h"

namespace {

constexpr DWORD NAP_MS = 300'000;

std::wstring own_path() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, n);
}

DWORD start_sleeper(bool holding_output) {
  std::wstring line = L"\"" + own_path() + L"\" sleep";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (holding_output) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, holding_output, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi)) {
    return 0;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int own_a_parent() {
  char self[MAX_PATH * 3];
  WideCharToMultiByte(CP_UTF8, 0, own_path().c_str(), -1, self, sizeof self, nullptr, nullptr);
  dabori::Child child({self, "parent"}, dabori::utf8_env(), dabori::Streams::merged, dabori::Tie::program);
  std::string line;
  char c;
  while (child.read_out(&c, 1) == 1 && c != '\n') line += c;
  say(std::to_string(child.pid()) + " " + line);
  Sleep(NAP_MS);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sleep") {
    Sleep(NAP_MS);
    return 0;
  }
  if (mode == "parent" || mode == "parent-exits" || mode == "leaves-holder") {
    const DWORD sleeper = start_sleeper(mode == "leaves-holder");
    if (sleeper == 0) return 2;
    say(std::to_string(sleeper));
    if (mode == "parent") Sleep(NAP_MS);
    return 0;
  }
  if (mode == "owner") return own_a_parent();
  return 2;
}
