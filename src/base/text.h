// Small readers of UTF-8 text shared across the modules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dabori {

inline bool is_ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The text without ASCII white space at either end.
inline std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Unicode's White_Space: the ASCII blanks, and beyond them the no-break, ideographic and
// other spaces that a link pasted from a chat or a document may carry.
bool is_unicode_space(char32_t c);
// UTF-8 text without Unicode white space at either end.
std::string trim_space(std::string_view text);

inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
inline std::string_view without_bom(std::string_view text) {
  if (text.starts_with(UTF8_BOM)) text.remove_prefix(UTF8_BOM.size());
  return text;
}

// The text with every line feed written as line_end.
std::string with_line_ends(std::string_view text, std::string_view line_end);

// Code points of UTF-8 text: every byte that does not continue a sequence.
inline std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// The last n code points of UTF-8 text (all of it when shorter).
inline std::string_view last_code_points(std::string_view text, std::size_t n) {
  std::size_t start = text.size();
  for (std::size_t kept = 0; start > 0 && kept < n;) {
    if ((static_cast<unsigned char>(text[--start]) & 0xC0) != 0x80) ++kept;
  }
  return text.substr(start);
}

// The first n code points of UTF-8 text (all of it when shorter).
inline std::string_view first_code_points(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t kept = 0; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && kept++ == n) break;
  }
  return text.substr(0, end);
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace dabori
