/*
 * Reads a file's media type from the registry key of its extension, dot included, and compares
 * path components without regard to case.
 */
#include <windows.h>

#include <cwctype>

#include "app/web/static_files.h"
#include "platform/wide.h"

namespace dabori {

std::string media_type_for(const fs::path& file) {
  const std::wstring ext = file.extension().wstring();
  if (ext.size() < 2) return {};
  wchar_t value[256];
  // In bytes, not characters; a value too long for the buffer fails and gives no type.
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CLASSES_ROOT, ext.c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return {};
  }
  return from_wide(value);
}

bool same_component(const fs::path& a, const fs::path& b) {
  auto lower = [](std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
  };
  return lower(a.wstring()) == lower(b.wstring());
}

}  // namespace dabori
