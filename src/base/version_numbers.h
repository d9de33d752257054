// Version numbers as the program, the engine's releases and the update server write them.
#pragma once

#include <string_view>
#include <vector>

namespace dabori {

// Every run of digits, in order: "v1.2-beta7" gives 1, 2, 7 and "2025.04.30.045" gives 2025,
// 4, 30, 45. A prefix such as "v" or a suffix such as "-rc" is never misread as a number;
// absurdly long runs saturate.
std::vector<long long> ver_tuple(std::string_view text);
// a is older than b; missing numbers count as 0, so "3.0" and "3.0.0" are the same version.
bool ver_lt(std::string_view a, std::string_view b);

}  // namespace dabori
