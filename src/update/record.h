// Readers of the attempt record's and the reply's members shared by the decision's files.
#pragma once

#include <string>

#include "app/settings/settings.h"

namespace dabori {

// The member is a string equal to text.
inline bool same_text(const Json& object, const char* key, const std::string& text) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

}  // namespace dabori
