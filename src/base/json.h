// The JSON value of the program, and the rules for reading JSON from outside.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dabori {

using Json = nlohmann::ordered_json;

// Parses JSON text from outside. Invalid text, and a value nested deeper than max_depth,
// give a discarded value: copying a value recurses once per level of nesting, so a
// megabyte of brackets would overflow the stack.
Json parse_json(std::string_view text, int max_depth = 64);
// Compact JSON text as the server sends it: UTF-8, bytes that are not UTF-8 replaced.
std::string serialize_json(const Json& value);

// Lenient readers for settings values of any type.
std::string json_text(const Json& value, std::string_view fallback = "");
bool json_truthy(const Json& value);

// The lenient readers of a member, for records from outside (requests, settings, the
// engine's documents, update replies). A value that is no object has no members.
const Json& json_member(const Json& object, std::string_view key);
// A member that is set: present and not null, false, 0, "", [] or {}.
bool member_set(const Json& object, std::string_view key);
// A set member as text, else the fallback.
std::string member_text(const Json& object, std::string_view key, std::string_view fallback = "");

}  // namespace dabori
