/*
 * Answers through the wide Windows API, turning UTF-8 names to UTF-16 on the way in and text
 * results back on the way out.
 */
#include <windows.h>
#include <malloc.h>

#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "platform/wide.h"

namespace dabori {

std::filesystem::path executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::filesystem::current_path() / L"dabori.exe";
    // A return equal to the buffer's size means the path was cut: 260 of 260 doubles the buffer to
    // 520 and asks again.
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::string env_text(const char* name) {
  const std::wstring wname = to_wide(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  // The first call's count includes the closing null, the second's does not: for abc 4, then 3, so
  // this drops the null.
  value.resize(n);
  return from_wide(value);
}

bool legacy_to_utf8(std::string_view bytes, std::string& out) {
  // MultiByteToWideChar fails on a length of zero, which would pass for invalid bytes below.
  if (bytes.empty()) { out.clear(); return true; }
  const UINT page = GetACP();
  const int n = static_cast<int>(bytes.size());
  int wide = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), n, nullptr, 0);
  if (wide <= 0) return false;
  std::wstring w(wide, L'\0');
  MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), n, w.data(), wide);
  out = from_wide(w);
  return true;
}

// The Windows heap keeps freed memory for reuse by itself.
void tune_allocator() {}

void return_free_memory() { _heapmin(); }

void end_process(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);  // not reached: the call ends its own process
}

}  // namespace dabori
