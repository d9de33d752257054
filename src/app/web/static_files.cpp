#include <string_view>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "app/web/static_files.h"

namespace dabori {

namespace {

// The page's own kinds of file, fixed here: a system's table may lack or mislabel them
// (Windows keeps them in the registry, where ".js" is often missing or wrong).
std::string page_media_type(const fs::path& file) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
  };
  const std::string ext = ascii_lower(to_utf8(file.extension()));
  for (const auto& [known, type] : TYPES) {
    if (ext == known) return std::string(type);
  }
  return media_type_for(file);
}

}  // namespace

std::optional<StaticFile> static_file(const fs::path& web_dir, const std::string& request_path) {
  // Only the root itself names the page; "//" strips to the web folder, which is no file.
  std::string relative = request_path.empty() || request_path == "/" ? "index.html" : request_path;
  relative.erase(0, relative.find_first_not_of('/'));
  if (relative.find('\0') != std::string::npos) return std::nullopt;

  std::error_code ec;
  const fs::path base = fs::weakly_canonical(web_dir, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::weakly_canonical(web_dir / from_utf8(relative), ec);
  if (ec || !path_inside(base, target) || !fs::is_regular_file(target, ec)) return std::nullopt;

  auto bytes = read_file(target);
  if (!bytes) return std::nullopt;
  std::string type = page_media_type(target);
  if (type.empty()) type = "application/octet-stream";
  if (type.starts_with("text/") || type.find("javascript") != std::string::npos) type += "; charset=utf-8";
  return StaticFile{std::move(*bytes), std::move(type)};
}

bool path_inside(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || !same_component(*f, *p)) return false;
  }
  return true;
}

}  // namespace dabori
