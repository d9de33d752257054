/*
 * Converts with localtime_s, which on Windows takes the result first.
 */
#include "update/local_time.h"

namespace dabori {

std::tm local_tm(std::time_t t) {
  std::tm fields{};
  localtime_s(&fields, &t);
  return fields;
}

}  // namespace dabori
