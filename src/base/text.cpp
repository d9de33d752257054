/*
 * Recognises and trims Unicode white space and rewrites line ends in UTF-8 text. Trimming decodes
 * one character at a time at either end and stops at the first that is invalid or no space.
 */
#include "base/text.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"

namespace dabori {

namespace {

constexpr std::array<char32_t, 18> WIDE_SPACES = {0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002,
                                                  0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                                  0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F};

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Bytes of the white-space character at pos, 0 when there is none there.
std::size_t space_length_at(std::string_view text, std::size_t pos) {
  const Utf8Char c = utf8_char_at(text, pos);
  return c.valid && is_unicode_space(c.code) ? c.length : 0;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  if (c == ' ' || (c >= '\t' && c <= '\r') || c == 0x3000) return true;
  return std::find(WIDE_SPACES.begin(), WIDE_SPACES.end(), c) != WIDE_SPACES.end();
}

std::string trim_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = space_length_at(text, 0);
    if (length == 0) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Steps back over at most three continuation bytes to the last character's lead byte: for
    // U+3000, bytes E3 80 80, from the final 80 to E3.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) --start;
    const std::size_t length = space_length_at(text, start);
    // The decoded space must reach the very end; after a space followed by a stray 80, length is 1
    // but two bytes remain, so trimming stops.
    if (length == 0 || start + length != text.size()) break;
    text.remove_suffix(length);
  }
  return std::string(text);
}

std::string with_line_ends(std::string_view text, std::string_view line_end) {
  if (line_end == "\n") return std::string(text);
  std::string out;
  // Room for one extra byte in sixteen, a guess; the string still grows when lines are shorter.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n')
      out += line_end;
    else
      out += c;
  }
  return out;
}

}  // namespace dabori
