// One tool download, bounded: its size, a stall, its whole time; a cancel stops it.
#include <algorithm>
#include <chrono>
#include <fstream>

#include "app/maint/maint_internal.h"
#include "platform/https.h"

namespace dabori {

namespace {

using Clock = std::chrono::steady_clock;

// The client's own limit on each wait, a little past ours: it ends a wait that never
// calls back.
constexpr double CLIENT_MARGIN_SECONDS = 5;

std::string duration_text(double seconds) {
  const long whole = static_cast<long>(seconds);
  return whole >= 60 && whole % 60 == 0 ? std::to_string(whole / 60) + "분" : std::to_string(whole) + "초";
}

std::string too_big(long long size, long long limit) {
  const std::string said = size > 0 ? " (" + _megabytes(size) + "MB)" : "";
  return "내려받을 파일이" + said + " 너무 커서 그만두었습니다. 많아야 " + _megabytes(limit) + "MB입니다.";
}

}  // namespace

std::pair<int, std::string> _download_step(long long got, long long expected) {
  constexpr long long MIB = 1048576;
  std::string message = "내려받는 중 · " + std::to_string(got / MIB) + "MB";
  if (expected <= 0) return {40, message};
  message += " / " + std::to_string(expected / MIB) + "MB";
  const long long percent = std::clamp(got * 85 / expected, 2LL, 85LL);
  return {static_cast<int>(percent), message};
}

void Maintenance::_download_zip(const std::string& address, const fs::path& destination, const std::string& what,
                                long long max_bytes) {
  const MaintLimits bounds = limits();
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (!out) throw fs::filesystem_error("cannot open for writing", destination,
                                       std::make_error_code(std::errc::io_error));
  const Clock::time_point started = Clock::now();
  Clock::time_point last_byte = started;
  const auto stall = std::chrono::duration<double>(bounds.stall_seconds);
  const auto whole = std::chrono::duration<double>(bounds.download_seconds);
  long long got = 0;
  HttpsGet request;
  request.url = address;
  request.timeout_seconds = static_cast<long>(bounds.stall_seconds + CLIENT_MARGIN_SECONDS);
  request.follow_redirects = true;
  const auto check_bounds = [&] {
    _stop_if_canceled();
    const Clock::time_point now = Clock::now();
    if (now - last_byte >= stall) {
      throw Failure(duration_text(bounds.stall_seconds) + " 동안 받은 것이 없어 내려받기를 그만두었습니다.");
    }
    if (now - started >= whole) {
      throw Failure(duration_text(bounds.download_seconds) + " 안에 다 받지 못해 내려받기를 그만두었습니다.");
    }
  };
  request.on_wait = check_bounds;
  const BodySink write_piece = [&](std::string_view piece, long long expected) {
    // The announced size refuses the file before any of it is written.
    if (expected > max_bytes) throw Failure(too_big(expected, max_bytes));
    got += static_cast<long long>(piece.size());
    if (got > max_bytes) throw Failure(too_big(0, max_bytes));
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) throw fs::filesystem_error("cannot write", destination, std::make_error_code(std::errc::io_error));
    last_byte = Clock::now();
    const auto [percent, message] = _download_step(got, expected);
    _maint(what, percent, message);
  };
  try {
    https_get(request, write_piece);
  } catch (const HttpsError&) {
    // A wait that the client ended itself (WinHTTP calls back only between waits) may
    // still be one of ours, or a cancel's doing.
    check_bounds();
    throw;
  }
  out.close();
  if (!out) throw fs::filesystem_error("cannot write", destination, std::make_error_code(std::errc::io_error));
}

}  // namespace dabori
