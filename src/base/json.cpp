/*
 * Writes and parses JSON and reads loosely typed values without throwing on a wrong type. The
 * member readers build on each other: json_member finds the value, json_truthy decides whether it
 * counts as set, and json_text words it.
 */
#include "base/json.h"

namespace dabori {

std::string serialize_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json parse_json(std::string_view text, int max_depth) {
  bool too_deep = false;
  // Values below the limit are dropped as they are read, so none is ever built.
  Json parsed = Json::parse(
      text,
      [&](int depth, Json::parse_event_t, Json&) {
        // The outermost value has depth 0, so with a max_depth of 1 "[1]" passes and the 1 in
        // "[[1]]", at depth 2, sets the flag.
        if (depth > max_depth) too_deep = true;
        return !too_deep;
      },
      false);
  return too_deep ? Json(Json::value_t::discarded) : parsed;
}

std::string json_text(const Json& value, std::string_view fallback) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
  if (value.is_number_float() || value.is_boolean()) return value.dump();
  return std::string(fallback);
}

bool json_truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  // A text counts by its characters; nlohmann calls every scalar non-empty.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

const Json& json_member(const Json& object, std::string_view key) {
  // One shared null stands for every missing member, so the returned reference stays valid.
  static const Json absent;
  if (!object.is_object()) return absent;
  const auto it = object.find(key);
  return it == object.end() ? absent : *it;
}

bool member_set(const Json& object, std::string_view key) { return json_truthy(json_member(object, key)); }

// A member holding 0 or false counts as unset and gives the fallback, where json_text alone gives
// "0" or "false". A non-empty array or object gives the fallback too.
std::string member_text(const Json& object, std::string_view key, std::string_view fallback) {
  const Json& value = json_member(object, key);
  return json_truthy(value) ? json_text(value, fallback) : std::string(fallback);
}

}  // namespace dabori
