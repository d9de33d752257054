/*
 * Converts with localtime_r, which fills the caller's structure, not a shared one.
 */
#include "update/local_time.h"

namespace dabori {

std::tm local_tm(std::time_t t) {
  std::tm fields{};
  localtime_r(&t, &fields);
  return fields;
}

}  // namespace dabori
