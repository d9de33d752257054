// The operating system's own search for a program on PATH.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dabori {

// The full path of the first program file named `name` in the folders of PATH, in order,
// or nothing.
std::optional<std::string> search_path(std::string_view name);

}  // namespace dabori
