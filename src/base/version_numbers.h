// Version numbers as the program, the engine's releases and the update server write them.
#pragma once

#include <string_view>
#include <vector>

namespace dabori {

// One number for each piece between dots: the piece's leading blanks skipped, a sign, then
// its run of digits; whatever follows the run is ignored, and a piece without digits there
// is 0. So "3.1.0-rc" is 3, 1, 0; "2025.04.30.045" (a nightly engine) has four numbers; a
// leading letter makes its piece 0 ("v3.9.0" is 0, 9, 0), so such a version never counts as
// newer. Absurdly long runs saturate.
std::vector<long long> ver_tuple(std::string_view text);
// a is older than b; missing numbers count as 0, so "3.0" and "3.0.0" are the same version.
bool ver_lt(std::string_view a, std::string_view b);

}  // namespace dabori
