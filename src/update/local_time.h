// The calendar fields of a moment in the user's time zone.
#pragma once

#include <ctime>

namespace dabori {

std::tm local_tm(std::time_t t);

}  // namespace dabori
