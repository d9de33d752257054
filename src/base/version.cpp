/*
 * Builds both strings at compile time from the one DABORI_VERSION macro, so they cannot disagree.
 */
#include "base/identity.h"

namespace dabori {

const char* const APP_VERSION = DABORI_VERSION;
const char* const APP_UA = "dabori/" DABORI_VERSION;

}  // namespace dabori
