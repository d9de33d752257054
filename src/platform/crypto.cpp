/*
 * Writes each byte as two digits, high half first, so 0x3f becomes "3f" and no bytes give an empty
 * string.
 */
#include "platform/crypto.h"

namespace dabori {

std::string hex_of(const unsigned char* bytes, std::size_t n) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += HEX[bytes[i] >> 4];
    out += HEX[bytes[i] & 15];
  }
  return out;
}

}  // namespace dabori
