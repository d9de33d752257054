/*
 * Appends the pieces in arrival order; a failed request throws, so a partial body is never
 * returned.
 */
#include "platform/https.h"

namespace dabori {

std::string https_get_text(const HttpsGet& request) {
  std::string body;
  https_get(request, [&](std::string_view piece, long long) { body.append(piece); });
  return body;
}

}  // namespace dabori
