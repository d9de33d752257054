#pragma once

#include <cstddef>
#include <string_view>

namespace dabori {

struct NamedReference {
  std::string_view name;  // without '&'; ends in ';' except for the legacy forms
  const char* value;      // UTF-8
};

// Sorted by name (bytewise).
extern const NamedReference NAMED_REFERENCES[];
extern const std::size_t NAMED_REFERENCE_COUNT;

// What a numeric reference to 0x80 + i stands for (windows-1252; unassigned bytes map to
// themselves).
extern const char32_t C1_REPLACEMENTS[32];

}  // namespace dabori
