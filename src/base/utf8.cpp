#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace dabori {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct Sequence {
  std::size_t length;  // bytes taken
  bool valid;
};

// The UTF-8 sequence at s[i]: a valid one (overlong forms, surrogates and values above
// U+10FFFF excluded), or the longest invalid stretch that began like one, which a
// lossy decoder replaces by a single U+FFFD.
Sequence sequence_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {1, true};
  std::size_t len;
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
    return {1, false};
  }
  for (std::size_t k = 1; k < len; ++k) {
    const bool fits = i + k < s.size() && byte(i + k) >= (k == 1 ? lo : 0x80) && byte(i + k) <= (k == 1 ? hi : 0xBF);
    if (!fits) return {k, false};
  }
  return {len, true};
}

}  // namespace

Utf8Char utf8_char_at(std::string_view text, std::size_t pos) {
  const Sequence seq = sequence_at(text, pos);
  if (!seq.valid) return {0xFFFD, seq.length, false};
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (seq.length == 1) return {lead, 1, true};
  char32_t code = lead & (0x7F >> seq.length);
  for (std::size_t k = 1; k < seq.length; ++k) code = code << 6 | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  return {code, seq.length, true};
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII eight bytes at a time.
    for (std::uint64_t word; i + sizeof word <= s.size(); i += sizeof word) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
    }
    if (i == s.size()) break;
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Three-byte characters (Hangul among them) without the general decoder.
    if ((lead & 0xF0) == 0xE0 && i + 2 < s.size()) {
      const auto second = static_cast<unsigned char>(s[i + 1]);
      const bool fits = second >= (lead == 0xE0 ? 0xA0 : 0x80) && second <= (lead == 0xED ? 0x9F : 0xBF);
      if (fits && (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80) {
        i += 3;
        continue;
      }
    }
    const Sequence seq = sequence_at(s, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t copied = 0;  // valid bytes are copied a stretch at a time
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence seq = sequence_at(bytes, i);
    if (!seq.valid) {
      out.append(bytes.substr(copied, i - copied));
      out += REPLACEMENT;
      copied = i + seq.length;
    }
    i += seq.length;
  }
  out.append(bytes.substr(copied));
  return out;
}

}  // namespace dabori
