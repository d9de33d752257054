#include <filesystem>
#include <functional>

#include "app/maint/maint_internal.h"

namespace dabori {

std::string _trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

std::string _first_line(std::string_view text) { return _trim(text.substr(0, text.find('\n'))); }

std::string _tail_chars(std::string_view text, std::size_t n) {
  std::size_t start = text.size();
  for (std::size_t kept = 0; start > 0 && kept < n;) {
    --start;
    // Continuation bytes belong to the character that starts before them.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++kept;
  }
  return std::string(text.substr(start));
}

void _write_whole(const fs::path& target, const std::function<void(const fs::path& part)>& fill) {
  fs::path part = target;
  part += ".part";
  try {
    fill(part);
    fs::rename(part, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(part, ignored);
    throw;
  }
}

}  // namespace dabori
