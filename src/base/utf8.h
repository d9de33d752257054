// Reading bytes that should be UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dabori {

// One character of UTF-8 text, or the longest stretch that began like one but is invalid
// (overlong forms, surrogates and values above U+10FFFF included), which reads as U+FFFD.
struct Utf8Char {
  char32_t code;
  std::size_t length;  // bytes taken, at least 1
  bool valid;
};
Utf8Char utf8_char_at(std::string_view text, std::size_t pos);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Bytes to UTF-8 text with U+FFFD for every invalid sequence.
std::string utf8_lossy(std::string_view bytes);
// The bytes of a text file as text, walked once: the first `skip` bytes dropped (a byte
// order mark), CR LF and a lone CR as LF, invalid sequences as U+FFFD. In place, the text
// only shrinking, unless an invalid sequence turns up.
void text_from_bytes(std::string& bytes, std::size_t skip = 0);
// The same without the check: the bytes stay as they are, for a reader that checks only
// the parts it uses.
void line_ends_as_lf(std::string& bytes, std::size_t skip = 0);

// Whether the word ends in a Hangul syllable with a final consonant, which takes 은/을
// where a vowel takes 는/를.
bool ends_in_final_consonant(std::string_view word);

}  // namespace dabori
