// The text of a caught failure as the user sees it: its kind, a colon, its description.
#pragma once

#include <exception>
#include <string>

namespace dabori {

std::string failure_text(const std::exception& e);

}  // namespace dabori
