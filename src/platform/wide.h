// UTF-8 text to and from the UTF-16 of the wide-character calls. Windows only.
#pragma once

#include <string>
#include <string_view>

namespace dabori {

// An invalid sequence becomes U+FFFD, in both directions.
std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view wide);

}  // namespace dabori
