/*
 * Asks the update site about the running version and returns its JSON object. Any std::exception
 * on the way is logged and becomes an empty object, so callers see failure as missing fields.
 */
#include <cstdio>

#include "platform/https.h"
#include "base/utf8.h"
#include "update/update.h"

namespace dabori {

namespace {

constexpr std::size_t MAX_REPLY = 65536;

// Ends the transfer once the first MAX_REPLY bytes are in; the rest is never read.
struct ReplyFull {};

// Works byte by byte, so "1.0+2" becomes "1.0%2B2" and a multi-byte character becomes several
// escapes.
std::string percent_encoded(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '.' || c == '-' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string first_bytes_of_reply(const HttpsGet& request) {
  std::string body;
  try {
    https_get(request, [&](std::string_view piece, long long) {
      // Takes only what still fits: with 65000 bytes held, a piece of 1000 adds 536, and the throw
      // then ends the transfer.
      body.append(piece.substr(0, MAX_REPLY - body.size()));
      if (body.size() == MAX_REPLY) throw ReplyFull{};
    });
  } catch (const ReplyFull&) {
  }
  return body;
}

}  // namespace

Json check(int timeout_seconds) {
  try {
    HttpsGet request;
    request.url = UPDATE_URL() + "?v=" + percent_encoded(APP_VERSION);
    request.headers = {"Accept: application/json"};
    request.timeout_seconds = timeout_seconds;
    // Pinned like the download: a reply from another host could name any installer.
    request.redirect_guard = [guard = _PinnedRedirect{UPDATE_SITE.host}](const std::string& next) {
      guard.redirect_request(next);
    };
    const Json reply = parse_json(utf8_lossy(first_bytes_of_reply(request)));
    if (reply.is_discarded()) throw std::invalid_argument("서버 응답이 올바른 JSON 이 아님");
    // Valid JSON of another kind, such as an array, also gives an empty object, but without a log
    // line.
    return reply.is_object() ? reply : Json::object();
  } catch (const std::exception& e) {
    log("서버 질의 실패: " + repr(e));
    return Json::object();
  }
}

}  // namespace dabori
