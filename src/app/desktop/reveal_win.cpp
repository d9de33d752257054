#include <windows.h>
#include <shellapi.h>

#include "app/desktop/reveal.h"

namespace dabori {

// Explorer opens the file's folder with the file selected. It is started through the shell,
// detached and with a window of its own; a Windows path never holds a quotation mark.
void show_file_selected(const fs::path& file) {
  const std::wstring args = L"/select,\"" + file.wstring() + L"\"";
  ShellExecuteW(nullptr, L"open", L"explorer.exe", args.c_str(), nullptr, SW_SHOWNORMAL);
}

}  // namespace dabori
