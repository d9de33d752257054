// Paths are converted to and from UTF-8 text only at the edges.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dabori {

namespace fs = std::filesystem;

std::string to_utf8(const fs::path& p);
fs::path from_utf8(std::string_view text);

}  // namespace dabori
