// WinHTTP: the system's certificate store and proxy settings, as every Windows program uses.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "platform/https.h"
#include "base/identity.h"
#include "platform/wide.h"

namespace dabori {

namespace {

constexpr int MAX_REDIRECTS = 10;

struct CloseInternet {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, CloseInternet>;

// The few failures a user may meet get words of our own; the rest the system's text.
std::string describe(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "the server's certificate does not verify";
    case ERROR_WINHTTP_TIMEOUT:
      return "timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "cannot resolve the host name";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection broke off";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "a redirect left https";
    default:
      break;
  }
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                     FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<LPWSTR>(&text), 0,
                                 nullptr);
  std::string message;
  if (n > 0) message = from_wide(std::wstring_view(text, n));
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "WinHTTP error " + std::to_string(code) : message;
}

[[noreturn]] void fail_last() { throw HttpsError(describe(GetLastError())); }

HINTERNET checked(HINTERNET handle) {
  if (!handle) fail_last();
  return handle;
}

void set_option(HINTERNET handle, DWORD option, DWORD value) {
  if (!WinHttpSetOption(handle, option, &value, sizeof value)) fail_last();
}

Internet open_session(long timeout_seconds) {
  const std::wstring agent = to_wide(APP_UA);
  // The system's proxy settings (Windows 8.1 and later); older systems know only the
  // WinHTTP-wide proxy.
  HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) {
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  Internet owned(checked(session));
  const int ms = static_cast<int>(timeout_seconds * 1000);
  // Resolving, connecting, sending and every wait for data each get the whole time-out.
  if (!WinHttpSetTimeouts(session, ms, ms, ms, ms)) fail_last();
  // TLS 1.2 is off by default before Windows 10; 1.3 is refused where unknown.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return owned;
}

struct Address {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

Address parse_address(const std::string& url) {
  const std::wstring text = to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts)) {
    throw HttpsError("not a valid address: " + url);
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) throw HttpsError("only https addresses are fetched: " + url);
  Address address{std::wstring(parts.lpszHostName, parts.dwHostNameLength), parts.nPort,
                  std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                      std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength)};
  if (address.path.empty()) address.path = L"/";
  return address;
}

DWORD status_of(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    fail_last();
  }
  return status;
}

// The announced body size; 0 when the server announced none.
// Read as text: WINHTTP_QUERY_FLAG_NUMBER64 fails where it is unknown (wine), which would
// hide both the download's size and a body cut short.
long long content_length(HINTERNET request) {
  wchar_t text[32];
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  const std::string digits = from_wide(std::wstring_view(text, size / sizeof(wchar_t)));
  long long length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  return error == std::errc() && end == digits.data() + digits.size() && length > 0 ? length : 0;
}

std::wstring header_block(const std::vector<std::string>& headers) {
  std::wstring block;
  for (const std::string& header : headers) block += to_wide(header) + L"\r\n";
  return block;
}

}  // namespace

void https_get(const HttpsGet& request, const BodySink& on_piece) {
  const Address address = parse_address(request.url);
  const Internet session = open_session(request.timeout_seconds);
  const Internet connection(checked(WinHttpConnect(session.get(), address.host.c_str(), address.port, 0)));
  const Internet exchange(checked(WinHttpOpenRequest(connection.get(), L"GET", address.path.c_str(), nullptr,
                                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                     WINHTTP_FLAG_SECURE)));
  HINTERNET r = exchange.get();
  // Redirects stay on https: the policy refuses a step down to http.
  set_option(r, WINHTTP_OPTION_REDIRECT_POLICY,
             request.follow_redirects ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                      : WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
  set_option(r, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, MAX_REDIRECTS);

  const std::wstring headers = header_block(request.headers);
  if (!WinHttpSendRequest(r, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(r, nullptr)) {
    fail_last();
  }
  const DWORD status = status_of(r);
  if (status >= 400) throw HttpsError("the server answered with status " + std::to_string(status));
  // A redirect still standing after the policy: one to http, or one too many.
  if (request.follow_redirects && status >= 300) throw HttpsError("a redirect was refused (status " + std::to_string(status) + ")");

  const long long expected = content_length(r);
  long long got = 0;
  std::vector<char> buffer(HTTPS_PIECE);
  for (;;) {
    if (request.on_wait) request.on_wait();
    // What has arrived, so that a read never waits to fill the whole buffer (wine's does, on a
    // chunked answer) and progress shows as the body arrives.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(r, &available)) fail_last();
    if (available == 0) break;
    DWORD n = 0;
    if (!WinHttpReadData(r, buffer.data(), std::min<DWORD>(available, static_cast<DWORD>(buffer.size())), &n)) {
      fail_last();
    }
    if (n == 0) break;
    got += n;
    on_piece(std::string_view(buffer.data(), n), expected);
  }
  if (expected > 0 && got < expected) throw HttpsError("the connection closed before the whole answer arrived");
}

}  // namespace dabori
