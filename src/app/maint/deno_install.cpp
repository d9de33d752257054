// The JavaScript runtime's install: the latest Deno release for this platform, checked
// against the SHA-256 that the release publishes, extracted into the user's tool folder.
#include "app/maint/maint_internal.h"

namespace dabori {

namespace {

#if defined(_WIN32)
constexpr const char* DENO_ASSET = "deno-x86_64-pc-windows-msvc.zip";
#elif defined(__aarch64__)
constexpr const char* DENO_ASSET = "deno-aarch64-unknown-linux-gnu.zip";
#else
// Every platform that is neither Windows nor 64-bit ARM gets this build.
constexpr const char* DENO_ASSET = "deno-x86_64-unknown-linux-gnu.zip";
#endif

constexpr double VERSION_TIMEOUT = 30;
const std::string NO_DOWNLOAD = "JS 엔진을 내려받지 못했습니다 — 인터넷 연결을 확인한 뒤 다시 시도해 주세요.\n";
const std::string TRY_LATER = "\n→ 잠시 뒤 다시 시도해 주세요.";

std::string deno_install_steps(Maintenance& maint, const fs::path& archive) {
  const fs::path& user_bin = maint.folders().user_bin;
  const std::string asset = maint.hosts().deno_releases + "/denoland/deno/releases/latest/download/" + DENO_ASSET;
  maint._maint("deno", 2, "최신 버전을 확인하는 중");
  std::string sha256;
  try {
    // The sum of one asset: GNU "<hash>  <name>" on Linux, PowerShell's list on Windows.
    sha256 = _published_sha256(_fetch_release_text(asset + ".sha256sum"));
    if (sha256.empty()) throw Failure("JS 엔진의 검사값을 읽지 못했습니다." + TRY_LATER);
    maint._download_checked(asset, sha256, archive, "deno", maint.limits().deno_bytes);
  } catch (const Failure&) {
    // Already worded for the user, such as the stall or size text; the last handler would put the
    // connection advice in front of it.
    throw;
  } catch (const ChecksumMismatch&) {
    throw Failure("내려받은 JS 엔진이 공개된 검사값과 다릅니다." + TRY_LATER);
  } catch (const std::exception& failure) {
    throw Failure(NO_DOWNLOAD + failure_text(failure));
  }
  // _download_step reports at most 85, so 90 and 95 carry the progress on; 45 of 90 MB counts as
  // 42.
  maint._maint("deno", 90, "압축을 푸는 중");
  fs::create_directories(user_bin);
  NewTools tools(user_bin);
  if (_extract_tools(archive, tools, {DENO_NAME}, _extract_limits(maint.limits())).empty()) {
    throw Failure("압축 파일 안에서 JS 엔진(Deno)을 찾지 못했습니다." + TRY_LATER);
  }
  maint._maint("deno", 95, "새 JS 엔진을 확인하는 중");
  // The new program runs under its temporary name, while the old one is still in place; an empty
  // version means that this run failed.
  const std::string version = _deno_version(to_utf8(_part_path(user_bin / DENO_NAME)), VERSION_TIMEOUT);
  if (version.empty()) {
    throw Failure("새로 받은 JS 엔진(Deno)이 실행되지 않아 설치하지 않았습니다. 쓰던 도구는 그대로 둡니다." + TRY_LATER);
  }
  // Must come before the swap: a cancel asked for earlier throws here with the old tool untouched,
  // and a later one cannot interrupt the replacement.
  maint._past_stopping();
  tools.put_in_place();
  return "JS 엔진(Deno) " + version + " 설치 완료";
}

void deno_install_worker(Maintenance& maint) {
  // The prefix goes only before throws other than Failure, such as a filesystem error from
  // create_directories.
  maint._run_archive_task(maint.folders().data / DENO_ARCHIVE, deno_install_steps, "JS 엔진을 설치하지 못했습니다.\n");
}

}  // namespace

// Returns once the worker's thread is started; throws a busy Failure while another task runs.
void Maintenance::install_deno() { _start_task("deno", "준비하는 중", deno_install_worker); }

}  // namespace dabori
