#pragma once

#include <cstddef>

namespace dabori {

struct NamedReference {
  const char* name;   // without '&'; ends in ';' except for the legacy forms
  const char* value;  // UTF-8
};

// Sorted by name (bytewise).
extern const NamedReference NAMED_REFERENCES[];
extern const std::size_t NAMED_REFERENCE_COUNT;

}  // namespace dabori
