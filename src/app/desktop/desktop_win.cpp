#include <windows.h>
#include <shellapi.h>

#include "app/desktop/desktop.h"
#include "platform/wide.h"

namespace dabori {

bool open_with_system(const std::string& target) {
  // ShellExecuteW reports success as a value above 32.
  const auto result = ShellExecuteW(nullptr, L"open", to_wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

bool have_display() { return true; }

}  // namespace dabori
