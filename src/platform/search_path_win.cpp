#include <windows.h>

#include "base/path_text.h"
#include "platform/search_path.h"

namespace dabori {

std::optional<std::string> search_path(std::string_view name) {
  const std::wstring wname = from_utf8(name).wstring();
  wchar_t found[MAX_PATH];
  DWORD n = SearchPathW(nullptr, wname.c_str(), nullptr, MAX_PATH, found, nullptr);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  return to_utf8(fs::path(std::wstring(found, n)));
}

}  // namespace dabori
