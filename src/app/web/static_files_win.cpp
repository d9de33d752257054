#include <windows.h>

#include <cwctype>

#include "app/web/static_files.h"

namespace dabori {

std::string media_type_for(const fs::path& file) {
  const std::wstring ext = file.extension().wstring();
  if (ext.size() < 2) return {};
  wchar_t value[256];
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CLASSES_ROOT, ext.c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return {};
  }
  return to_utf8(fs::path(std::wstring(value)));
}

// Windows compares paths without regard to letter case.
bool path_inside(const fs::path& folder, const fs::path& path) {
  auto lower = [](std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
  };
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;
    if (p == path.end() || lower(f->wstring()) != lower(p->wstring())) return false;
  }
  return true;
}

}  // namespace dabori
