// The one HTTPS client of the program: certificate checks on, https only, per-step time-outs.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dabori {

// A failed request: no connection, a certificate that does not verify, a time-out, or an
// answer with an error status.
struct HttpsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Body pieces handed to the caller are at most this long.
inline constexpr std::size_t HTTPS_PIECE = 262144;

struct HttpsGet {
  std::string url;
  // "Name: value"; "User-Agent" is always APP_UA. "Name:" with nothing after the colon
  // leaves the header out, also one the client would send of its own accord.
  std::vector<std::string> headers;
  long timeout_seconds = 15;         // for connecting and for each wait for data
  bool follow_redirects = false;
  // When set, it sees every redirect's address (resolved against the current one) before
  // the hop is made, and a throw aborts the request and reaches the caller unchanged.
  // Redirects are then followed whatever follow_redirects says; their bodies are dropped.
  std::function<void(const std::string& next_url)> redirect_guard;
  // When set, called while the request runs, also while no data comes: at least once a
  // second with libcurl, before each wait for data with WinHTTP (which lasts at most
  // timeout_seconds). A throw aborts the request and reaches the caller unchanged.
  std::function<void()> on_wait;
};

// Called once per body piece with the answer's expected size (0 when unknown). A throw
// aborts the transfer and reaches the caller of https_get unchanged.
using BodySink = std::function<void(std::string_view piece, long long expected)>;

// Performs the request and streams the body of a successful answer; throws HttpsError.
void https_get(const HttpsGet& request, const BodySink& on_piece);

// The whole body of a small answer.
std::string https_get_text(const HttpsGet& request);

}  // namespace dabori
