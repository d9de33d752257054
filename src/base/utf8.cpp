#include "base/utf8.h"

#include <algorithm>
#include <array>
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

// The validator is a table-driven automaton: each state is a shift, and a byte's row holds
// the next state for every state six bits apart, so a step is one load and one shift with
// no branch to mispredict on text that mixes ASCII and Hangul.
enum Utf8State : std::uint8_t {
  ACCEPT = 0,
  REJECT = 6,
  TAIL_1 = 12,  // one continuation byte to come
  TAIL_2 = 18,
  TAIL_3 = 24,
  AFTER_E0 = 30,  // A0-BF next: no overlong form
  AFTER_ED = 36,  // 80-9F next: no surrogate
  AFTER_F0 = 42,  // 90-BF next: no overlong form
  AFTER_F4 = 48,  // 80-8F next: nothing above U+10FFFF
};

constexpr auto UTF8_STEPS = [] {
  std::array<std::uint64_t, 256> rows{};
  for (auto& row : rows)
    for (unsigned state = ACCEPT; state <= AFTER_F4; state += 6) row |= std::uint64_t{REJECT} << state;
  const auto to = [&rows](unsigned first, unsigned last, Utf8State from, Utf8State next) {
    for (unsigned byte = first; byte <= last; ++byte)
      rows[byte] = (rows[byte] & ~(std::uint64_t{63} << from)) | std::uint64_t{next} << from;
  };
  to(0x00, 0x7F, ACCEPT, ACCEPT);
  to(0xC2, 0xDF, ACCEPT, TAIL_1);
  to(0xE0, 0xE0, ACCEPT, AFTER_E0);
  to(0xE1, 0xEC, ACCEPT, TAIL_2);
  to(0xED, 0xED, ACCEPT, AFTER_ED);
  to(0xEE, 0xEF, ACCEPT, TAIL_2);
  to(0xF0, 0xF0, ACCEPT, AFTER_F0);
  to(0xF1, 0xF3, ACCEPT, TAIL_3);
  to(0xF4, 0xF4, ACCEPT, AFTER_F4);
  to(0x80, 0xBF, TAIL_1, ACCEPT);
  to(0x80, 0xBF, TAIL_2, TAIL_1);
  to(0x80, 0xBF, TAIL_3, TAIL_2);
  to(0xA0, 0xBF, AFTER_E0, TAIL_1);
  to(0x80, 0x9F, AFTER_ED, TAIL_1);
  to(0x90, 0xBF, AFTER_F0, TAIL_2);
  to(0x80, 0x8F, AFTER_F4, TAIL_2);
  return rows;
}();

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

bool ends_in_final_consonant(std::string_view word) {
  constexpr char32_t FIRST_SYLLABLE = 0xAC00;
  constexpr char32_t LAST_SYLLABLE = 0xD7A3;
  constexpr char32_t FINALS = 28;
  const Utf8Char last = utf8_char_at(word, word.size() < 3 ? 0 : word.size() - 3);
  if (last.code < FIRST_SYLLABLE || last.code > LAST_SYLLABLE) return false;
  return (last.code - FIRST_SYLLABLE) % FINALS != 0;
}

bool is_valid_utf8(std::string_view s) {
  std::uint64_t state = ACCEPT;  // only its low six bits count
  const auto step = [&state](char c) { state = UTF8_STEPS[static_cast<unsigned char>(c)] >> (state & 63); };
  std::size_t i = 0;
  for (std::uint64_t word; i + sizeof word <= s.size(); i += sizeof word) {
    std::memcpy(&word, s.data() + i, sizeof word);
    if ((state & 63) == ACCEPT && !(word & 0x8080808080808080ull)) continue;  // eight ASCII bytes
    for (std::size_t k = 0; k < sizeof word; ++k) step(s[i + k]);
    if ((state & 63) == REJECT) return false;
  }
  for (; i < s.size(); ++i) step(s[i]);
  return (state & 63) == ACCEPT;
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

namespace {

// The walk of text_from_bytes, the check of each stretch left out when not `Checked`.
template <bool Checked>
void line_ends_walk(std::string& t, std::size_t skip) {
  char* const data = t.data();
  const std::size_t size = t.size();
  std::size_t kept = 0;
  std::size_t i = std::min(skip, size);
  while (i < size) {
    // A stretch up to the next CR, checked by the validator and moved down whole; a CR
    // never sits inside a sequence, so the stretches are checked apart.
    const void* cr = std::memchr(data + i, '\r', size - i);
    const std::size_t stop = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data) : size;
    if (Checked && !is_valid_utf8(std::string_view(data + i, stop - i))) {
      // A replacement may be longer than what it replaces: the rest is made anew, then
      // passed once more, valid now.
      std::string rest = utf8_lossy(std::string_view(t).substr(i));
      text_from_bytes(rest);
      t.resize(kept);
      t += rest;
      return;
    }
    if (kept != i) std::memmove(data + kept, data + i, stop - i);
    kept += stop - i;
    i = stop;
    if (i == size) break;
    data[kept++] = '\n';
    i += i + 1 < size && data[i + 1] == '\n' ? 2 : 1;
  }
  t.resize(kept);
}

}  // namespace

void text_from_bytes(std::string& t, std::size_t skip) { line_ends_walk<true>(t, skip); }

void line_ends_as_lf(std::string& bytes, std::size_t skip) { line_ends_walk<false>(bytes, skip); }

}  // namespace dabori
