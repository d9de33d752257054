#include <windows.h>

#include "platform/search_path.h"
#include "platform/wide.h"

namespace dabori {

std::optional<std::string> search_path(std::string_view name) {
  const std::wstring wname = to_wide(name);
  wchar_t found[MAX_PATH];
  DWORD n = SearchPathW(nullptr, wname.c_str(), nullptr, MAX_PATH, found, nullptr);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  return from_wide(std::wstring_view(found, n));
}

}  // namespace dabori
