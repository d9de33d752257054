#include <windows.h>
#include <shellapi.h>

#include "app/desktop/desktop.h"
#include "app/settings/settings.h"

namespace dabori {

void open_with_system(const std::string& target) {
  ShellExecuteW(nullptr, L"open", from_utf8(target).wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool have_display() { return true; }

}  // namespace dabori
