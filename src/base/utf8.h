// Reading bytes that should be UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace dabori {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Bytes to UTF-8 text with U+FFFD for every invalid sequence.
std::string utf8_lossy(std::string_view bytes);

}  // namespace dabori
