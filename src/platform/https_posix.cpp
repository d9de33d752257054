/*
 * Performs one GET with a libcurl handle of its own, streaming the body through C callbacks into
 * the caller's sink. A Transfer on the stack links the callbacks to https_get: an exception thrown
 * in one is stored there, the transfer is aborted, and https_get rethrows it once libcurl has
 * returned. Without a redirect guard libcurl follows redirects itself, if asked to; with one, the
 * loop at the end makes each hop after the guard has agreed.
 */
#include "platform/https.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "base/identity.h"

namespace dabori {

namespace {

constexpr long MAX_REDIRECTS = 10;

// Borrows the handle, the sink and the request's on_wait, so it is valid only during the https_get
// call that made it.
struct Transfer {
  CURL* curl;
  const BodySink* sink;
  const std::function<void()>* on_wait;
  bool guarded;  // redirects are made by us, hop by hop
  std::exception_ptr failure;
};

bool is_redirect(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status >= 300 && status < 400;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Reporting all n bytes as taken drops the redirect's body; a smaller count would abort the
  // transfer.
  if (transfer->guarded && is_redirect(transfer->curl)) return n;
  try {
    // libcurl reports -1 for an unknown length, which the sink receives as 0.
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    (*transfer->sink)(std::string_view(data, n), length > 0 ? static_cast<long long>(length) : 0);
    return n;
  } catch (...) {
    // Exceptions must not cross libcurl's C frames; keep it and abort the transfer.
    transfer->failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

// The byte counts go unused: what matters is being called regularly, also while no data comes.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    (*transfer->on_wait)();
    return 0;
  } catch (...) {
    transfer->failure = std::current_exception();
    return 1;  // aborts the transfer
  }
}

// Requests may start on several threads at once; call_once makes the others wait until the global
// set-up is done.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void https_get(const HttpsGet& request, const BodySink& on_piece) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw HttpsError("cannot create an HTTPS session");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const std::string& header : request.headers) {
    // A failed append returns null and leaves the old list intact, still owned by headers and
    // freed on the throw.
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (!grown) throw HttpsError("out of memory for the request headers");
    // Appending to a non-empty list returns the same head, so reset() without this release would
    // free the list just grown.
    headers.release();
    headers.reset(grown);
  }

  const bool guarded = static_cast<bool>(request.redirect_guard);
  Transfer transfer{curl.get(), &on_piece, &request.on_wait, guarded, nullptr};
  char error_text[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // With a guard libcurl must stop at every redirect, or it would make the hop before the guard
  // had seen the address.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects && !guarded ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(c, CURLOPT_USERAGENT, APP_UA);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // Limits connecting only. No limit is set on the total time, so a long download may go on while
  // data keeps coming.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.timeout_seconds);
  // A stall: less than one byte per second for the whole time-out.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.timeout_seconds);
  // A status of 400 or above fails the transfer, so an error page does not reach the sink as a
  // body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // signals are process-wide; we run on many threads
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle) {
    curl_easy_setopt(c, CURLOPT_CAINFO, bundle);
  } else {
    // The system's store where libcurl has no bundle of its own (Windows); elsewhere a no-op.
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(HTTPS_PIECE));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (request.on_wait) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default; without this on_progress would not run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  for (long hops = 0;; ++hops) {
    const CURLcode code = curl_easy_perform(c);
    // Comes before the code check: an abort from a callback also sets an error code, and the
    // caller's own exception would be lost behind an HttpsError.
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (code != CURLE_OK) {
      throw HttpsError(*error_text ? std::string(error_text) : std::string(curl_easy_strerror(code)));
    }
    char* next = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    // A 3xx answer without a redirect address, such as 304, ends here as a success, its body
    // dropped when guarded.
    if (!guarded || !is_redirect(c) || !next) return;
    // hops counts the redirects already followed: ten are made, and the eleventh, met with hops at
    // 10, throws.
    if (hops == MAX_REDIRECTS) throw HttpsError("Maximum (" + std::to_string(MAX_REDIRECTS) + ") redirects followed");
    const std::string next_url = next;  // owned by the handle until the next transfer
    // A throw from the guard leaves before the new address is set, so that address is never
    // requested.
    request.redirect_guard(next_url);
    curl_easy_setopt(c, CURLOPT_URL, next_url.c_str());
  }
}

}  // namespace dabori
