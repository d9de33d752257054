/*
 * Turns bytes of uncertain encoding into UTF-8 text, with one sequence check behind both public
 * functions. decode_line tries strict UTF-8, then CP949, then replacement characters; utf8_lossy
 * goes straight to replacement.
 */
#include "app/settings/platform.h"
#include "app/settings/process.h"

namespace dabori {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid (overlong forms,
// surrogates and values above U+10FFFF included).
std::size_t valid_sequence(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len;
  // These bounds apply to the second byte only. They shut out overlong forms (E0 80 80),
  // surrogates (ED A0 80) and values past the last code point (F4 90 80 80).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end is invalid, and this test keeps the reads below in range.
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = valid_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = valid_sequence(bytes, i);
    if (n == 0) {
      out += REPLACEMENT;
      // Only one byte is skipped, so valid text right after a broken lead byte survives.
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string decode_line(std::string_view bytes) {
  // UTF-8 goes first because its bytes can also pass as CP949 and would come out as other
  // characters.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string converted;
  if (cp949_to_utf8(bytes, converted)) return converted;
  return utf8_lossy(bytes);
}

}  // namespace dabori
