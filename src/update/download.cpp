/*
 * Fetches an installer over HTTPS and gives it its final name only once size and hash have passed.
 * The address and the expected hash are judged before the request, and a guard judges redirects.
 * Received pieces go through one callback that writes them to a partial file, feeds the digest and
 * reports progress. The signature is checked last, on the file in its final place. Failures are
 * thrown, not returned as false.
 */
#include <fstream>
#include <system_error>

#include "platform/https.h"
#include "base/fileio.h"
#include "base/text.h"
#include "platform/sha256.h"
#include "update/update.h"

namespace dabori {

namespace {

constexpr std::size_t CHUNK = 131072;
constexpr long STEP_TIMEOUT = 30;
constexpr std::uintmax_t MIN_INSTALLER = 1000000;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

bool on_host(const std::optional<UrlParts>& parts, const std::string& host) {
  return parts && parts->scheme == "https" && !parts->host.empty() && parts->host == host;
}

// A size that is not positive is passed on as 0, which the flow shows as 0 percent.
long long announced_total(long long expected) { return expected > 0 ? expected : 0; }

// Removes the partial file however the download ends.
struct PartialFile {
  fs::path path;
  ~PartialFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

void write_or_fail(std::ofstream& out, std::string_view bytes, const fs::path& path) {
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw fs::filesystem_error("cannot write", path, std::make_error_code(std::errc::io_error));
}

// Windows executables begin with MZ. Together with the minimum size this turns away an error page
// or a stub saved under the installer's name.
bool looks_like_installer(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[2] = {};
  if (!in.read(head, 2) || head[0] != 'M' || head[1] != 'Z') return false;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  return !ec && size >= MIN_INSTALLER;
}

}  // namespace

void _PinnedRedirect::redirect_request(const std::string& new_url) const {
  const std::optional<UrlParts> parts = split_url(new_url);
  if (on_host(parts, host)) return;
  fail("허용되지 않은 이동: " + (parts && !parts->host.empty() ? parts->host : new_url));
}

bool download(const std::string& url, const fs::path& dest, const Progress& progress,
              const std::string& expected_sha256, std::optional<double> deadline, const UpdateSite& site) {
  const std::string expected = ascii_lower(trim_blanks(expected_sha256));
  if (!is_sha256_hex(expected)) fail("무결성 해시가 없어 자동 업데이트를 중단했습니다.");
  if (!on_host(split_url(url), site.host)) fail("허용되지 않은 다운로드 주소입니다.");

  HttpsGet request;
  request.url = url;
  request.headers = {"Accept:"};  // none at all
  request.timeout_seconds = STEP_TIMEOUT;
  request.redirect_guard = [guard = _PinnedRedirect{site.host}](const std::string& next) {
    guard.redirect_request(next);
  };

  // Declared before the stream, so an exception closes the stream first; Windows would refuse to
  // delete a file that is still open.
  PartialFile partial{fs::path(dest) += ".part"};
  std::ofstream out;
  Sha256 digest;
  long long got = 0;
  https_get(request, [&](std::string_view piece, long long expected_size) {
    // The file is made with the first piece, so a refused request leaves nothing behind.
    if (!out.is_open()) {
      out.open(partial.path, std::ios::binary | std::ios::trunc);
      if (!out) throw fs::filesystem_error("cannot create", partial.path, std::make_error_code(std::errc::io_error));
    }
    // A piece of 300000 bytes goes through as 131072, 131072 and 37856. The deadline is tested
    // before each step, and progress may throw to cancel after it.
    for (std::size_t at = 0; at < piece.size(); at += CHUNK) {
      if (deadline && wall_now() > *deadline) fail("내려받기가 너무 오래 걸려 중단했습니다.");
      const std::string_view chunk = piece.substr(at, CHUNK);
      write_or_fail(out, chunk, partial.path);
      digest.update(chunk);
      got += static_cast<long long>(chunk.size());
      if (progress) progress(got, announced_total(expected_size));
    }
  });
  // An empty body brings no piece; the file is made here so that the installer check rejects it
  // with its own message.
  if (!out.is_open()) out.open(partial.path, std::ios::binary | std::ios::trunc);
  // Closing flushes the last bytes, so a full disk may show only now. The digest covers what was
  // received, not what was stored, and would not notice.
  out.close();
  if (out.fail()) throw fs::filesystem_error("cannot write", partial.path, std::make_error_code(std::errc::io_error));

  if (!looks_like_installer(partial.path)) fail("올바른 설치파일을 받지 못했습니다.");
  if (digest.hex_digest() != expected) fail("무결성 검증 실패(해시 불일치) — 실행하지 않았습니다.");
  replace_file(partial.path, dest);
  std::error_code ec;
  // On an error file_size returns the largest value, which passes the size comparison, so ec has
  // to be tested as well.
  if (!fs::exists(dest, ec) || fs::file_size(dest, ec) < MIN_INSTALLER || ec) {
    fail("받은 설치파일이 사라졌습니다(백신 격리 의심).");
  }
  const auto [passes, message] = verify_signature(dest, site.publisher);
  if (!passes) {
    // The file already has its final name, so it must be removed here; PartialFile knows only the
    // .part name.
    fs::remove(dest, ec);
    fail("설치파일 서명 확인 실패 — 실행하지 않았습니다(" + message + ").");
  }
  return true;
}

}  // namespace dabori
