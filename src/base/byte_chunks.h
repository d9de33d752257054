// Bytes looked at sixteen at a time (SSE2, which every x86-64 processor has): for the
// separators, line ends and phrases of short log and subtitle lines, a search per item
// costs more than a look at every byte.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace dabori::byte_chunks {

inline constexpr std::ptrdiff_t CHUNK = 16;

inline __m128i load(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// Bit k set where byte k of the sixteen at `at` is c.
inline unsigned equal(const char* at, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(at), _mm_set1_epi8(c))));
}

// The bits `mask` gives for the places from `at` on (at most sixteen) of the text from
// `begin` to `end`, where mask(p) looks at the sixteen bytes from p and `reach` more. Read
// in place, near the end as the last bytes read again, and a text too short for that from
// a copy padded with zeros.
template <class Mask>
unsigned bits_at(const char* begin, const char* at, const char* end, std::ptrdiff_t reach, const Mask& mask) {
  const std::ptrdiff_t span = CHUNK + reach;
  if (end - at >= span) return mask(at);
  if (end - begin >= span) return mask(end - span) >> (at - (end - span));
  char padded[2 * CHUNK] = {};
  std::memcpy(padded, at, static_cast<std::size_t>(end - at));
  return mask(padded);
}

}  // namespace dabori::byte_chunks
