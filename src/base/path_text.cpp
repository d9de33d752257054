/*
 * Converts paths to and from UTF-8 by way of std::u8string, whatever the platform's native path
 * encoding.
 */
#include "base/path_text.h"

namespace dabori {

std::string to_utf8(const fs::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

fs::path from_utf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

}  // namespace dabori
