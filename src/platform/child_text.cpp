/*
 * Returns the first reading that fits; strict UTF-8 goes first because a legacy code page could
 * accept the same bytes as garbled text.
 */
#include "platform/child_text.h"

#include "base/utf8.h"
#include "platform/platform.h"

namespace dabori {

std::string decode_line(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string converted;
  if (legacy_to_utf8(bytes, converted)) return converted;
  return utf8_lossy(bytes);
}

}  // namespace dabori
