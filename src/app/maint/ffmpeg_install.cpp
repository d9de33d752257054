// The ffmpeg install: a Windows build's zip from the first release host that has one,
// checked against the SHA-256 that host publishes, its ffmpeg and ffprobe run once before
// they replace the old ones. On Linux ffmpeg comes from the system's packages.
#include <algorithm>

#include "app/maint/maint_internal.h"

namespace dabori {

namespace {

struct FfmpegRelease {
  const char* zip;
  const char* sums;          // the host's published sums
  const char* name_in_sums;  // empty: a file with the zip's sum alone
};

// One per host of RemoteHosts::ffmpeg_sources, in order.
const FfmpegRelease FFMPEG_RELEASES[] = {
    {"/ffmpeg/builds/ffmpeg-release-essentials.zip", "/ffmpeg/builds/ffmpeg-release-essentials.zip.sha256", ""},
    {"/yt-dlp/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-win64-gpl.zip",
     "/yt-dlp/FFmpeg-Builds/releases/download/latest/checksums.sha256", "ffmpeg-master-latest-win64-gpl.zip"},
};

const std::string DOWNLOAD_FAILED = "내려받기 실패 — 인터넷 연결을 확인해 주세요.\n";
const std::string SYSTEM_PACKAGES =
    "이 시스템에서는 ffmpeg를 시스템 패키지로 설치합니다. 터미널에서 \"sudo apt install ffmpeg\"를 실행해 주세요.";

// One host's zip into archive, checked; throws when it is not there or not the published one.
void download_checked(Maintenance& maint, const std::string& host, const FfmpegRelease& release,
                      const fs::path& archive) {
  const std::string sha256 = _published_sha256(_fetch_release_text(host + release.sums), release.name_in_sums);
  if (sha256.empty()) throw Failure("ffmpeg의 검사값을 찾지 못했습니다.");
  try {
    maint._download_checked(host + release.zip, sha256, archive, "ffmpeg", maint.limits().ffmpeg_bytes);
  } catch (const ChecksumMismatch&) {
    throw Failure("내려받은 ffmpeg가 공개된 검사값과 다릅니다.");
  }
}

// Tries the hosts in order; when none gives the archive, fails with the last one's text.
void download_first(Maintenance& maint, const fs::path& archive) {
  const std::vector<std::string> hosts = maint.hosts().ffmpeg_sources;
  std::string last_failure = "오류: 내려받을 곳이 없습니다";
  for (std::size_t i = 0; i < hosts.size() && i < std::size(FFMPEG_RELEASES); ++i) {
    maint._maint("ffmpeg", 2, "내려받는 중");
    try {
      download_checked(maint, hosts[i], FFMPEG_RELEASES[i], archive);
      return;
    } catch (const std::exception& failure) {
      last_failure = failure_text(failure);
    }
  }
  throw Failure(DOWNLOAD_FAILED + last_failure);
}

std::string ffmpeg_install_steps(Maintenance& maint, const fs::path& archive) {
  download_first(maint, archive);
  maint._maint("ffmpeg", 90, "압축을 푸는 중");
  const fs::path& user_bin = maint.folders().user_bin;
  fs::create_directories(user_bin);
  // "ffmpeg.exe" and "ffprobe.exe" on Windows, "ffmpeg" and "ffprobe" elsewhere.
  const std::string ffmpeg = FFMPEG_NAME;
  const std::string ffprobe = "ffprobe" + fs::path(FFMPEG_NAME).extension().string();
  NewTools tools(user_bin);
  const std::vector<std::string> found =
      _extract_tools(archive, tools, {ffmpeg, ffprobe}, _extract_limits(maint.limits()));
  if (!tools.has(ffmpeg)) throw Failure("압축 파일 안에서 ffmpeg를 찾지 못했습니다.");
  maint._maint("ffmpeg", 95, "새 ffmpeg를 확인하는 중");
  for (const std::string& tool : found) tools.check(tool, {"-version"}, process_env());
  maint._past_stopping();
  tools.put_in_place();
  return "ffmpeg 설치 완료";
}

void ffmpeg_install_worker(Maintenance& maint) {
  maint._run_archive_task(maint.folders().data / FFMPEG_ARCHIVE, ffmpeg_install_steps, DOWNLOAD_FAILED);
}

}  // namespace

std::string ffmpeg_advice() {
#ifdef _WIN32
  return "";
#else
  return SYSTEM_PACKAGES;
#endif
}

void Maintenance::_install_ffmpeg_download() { _start_task("ffmpeg", "준비하는 중", ffmpeg_install_worker); }

void Maintenance::install_ffmpeg() {
  if (const std::string advice = ffmpeg_advice(); !advice.empty()) throw Failure(advice, Failure::Kind::declined);
  _install_ffmpeg_download();
}

}  // namespace dabori
