/*
 * Appends JSON text for single values straight to the caller's string, so a record can be written
 * without building a tree. Plain text and numbers are formatted here; tree values and text that is
 * not valid UTF-8 go through serialize_json.
 */
#include "base/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace dabori {

void append_json(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  bool beyond_ascii = false;
  // Pure ASCII is valid UTF-8 already, so only text with a byte from 0x80 up needs the validator.
  for (unsigned char c : text) beyond_ascii |= c >= 0x80;
  // Bytes that are not UTF-8 are replaced as the library replaces them.
  if (beyond_ascii && !is_valid_utf8(text)) {
    out += serialize_json(Json(std::string(text)));
    return;
  }
  out += '"';
  std::size_t plain = 0;  // where the run of bytes that need no escape began
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // For a"b the quote at 1 flushes the a, sets plain to 2 and adds the escaped quote; the append
    // after the loop brings the b.
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

void append_json(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_json(std::string& out, long long value) {
  // The longest value, -9223372036854775808, takes 20 characters.
  std::array<char, 24> digits;
  const char* end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

void append_json(std::string& out, double value) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The library's own shortest form, so the text equals serialize_json()'s.
  std::array<char, 64> digits;
  const char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

void append_json(std::string& out, const Json& value) { out += serialize_json(value); }

}  // namespace dabori
