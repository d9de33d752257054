// Where the stand-in's script travels: at the end of the stand-in's own file, after the
// program, followed by a fixed-size trailer that gives its length. A copy of the file, one
// the program under test makes too, keeps what it does, as a copied shell script would.
#pragma once

#include <cstddef>
#include <string_view>

namespace dabori::stand_in {

// The trailer: this mark, then the script's length in LENGTH_DIGITS decimal digits.
inline constexpr std::string_view TRAILER_MARK = "\n#dabori-stand-in-script#";
inline constexpr std::size_t LENGTH_DIGITS = 12;
inline constexpr std::size_t TRAILER_SIZE = TRAILER_MARK.size() + LENGTH_DIGITS;

// The argument that makes a copy run one of the script's parts (a helper it spawned).
inline constexpr std::string_view PART_ARGUMENT = "--stand-in-part";

}  // namespace dabori::stand_in
