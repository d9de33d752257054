// Files of the page, looked up inside the web folder only.
#pragma once

#include <optional>
#include <string>

#include "app/settings/settings.h"

namespace dabori {

struct StaticFile {
  std::string bytes;
  std::string content_type;
};

// The file that the raw request path names inside web_dir, or nothing when it lies
// outside, is no regular file or cannot be read. Percent-escapes are not decoded.
std::optional<StaticFile> static_file(const fs::path& web_dir, const std::string& request_path);

// The platform's registered media type for a file name's extension, or empty.
std::string media_type_for(const fs::path& file);

// True when path lies inside folder (both resolved), by the platform's rules.
bool path_inside(const fs::path& folder, const fs::path& path);
// Whether two path components name the same thing: exactly on POSIX, regardless of
// letter case on Windows.
bool same_component(const fs::path& a, const fs::path& b);

}  // namespace dabori
