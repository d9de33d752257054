#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/maint/https.h"
#include "app/maint/maint_internal.h"
#include "base/text.h"

namespace dabori {

// ---- the progress record of the one task that may run ----

namespace {

struct MaintState {
  bool busy = false;
  std::string what;
  int percent = 0;
  std::string message;
  std::string error;
};

std::mutex maint_mutex;
MaintState MAINT;

// The test of "busy" and the first step are one step, so two requests never start two tasks.
void start_task(const std::string& what, const std::string& first_message, void (*worker)()) {
  {
    std::lock_guard<std::mutex> guard(maint_mutex);
    if (MAINT.busy) return;
    MAINT = MaintState{true, what, 1, first_message, ""};
  }
  try {
    std::thread(worker).detach();
  } catch (const std::exception& failure) {
    _maint_done("", failure_text(failure));
  }
}

}  // namespace

void _maint(const std::string& what, int percent, const std::string& message) {
  std::lock_guard<std::mutex> guard(maint_mutex);
  MAINT = MaintState{true, what, percent, message, ""};
}

void _maint_done(const std::string& message, const std::string& error) {
  // The status queries restart before the task is seen to end, so whoever sees the end
  // also sees the new tools and a release check under way.
  _clear_tool_cache();
  _reset_update_info();
  check_engine_update(true);
  std::lock_guard<std::mutex> guard(maint_mutex);
  MAINT.busy = false;
  MAINT.percent = 100;
  MAINT.message = message;
  MAINT.error = error;
}

Json maint_record() {
  MaintState copy;
  {
    std::lock_guard<std::mutex> guard(maint_mutex);
    copy = MAINT;
  }
  Json record;
  record["busy"] = copy.busy;
  record["what"] = copy.what;
  record["percent"] = copy.percent;
  record["message"] = copy.message;
  record["error"] = copy.error;
  return record;
}

// ---- engine update ----

namespace {

constexpr double UPDATE_TIMEOUT = 300;
constexpr double NEW_VERSION_TIMEOUT = 30;
constexpr std::size_t UPDATE_OUTPUT_TAIL = 600;

// The engine's copy in USER_BIN, written whole, keeps its times and mode.
void copy_whole(const fs::path& from, const fs::path& to) {
  _write_whole(to, [&](const fs::path& part) {
    fs::copy_file(from, part, fs::copy_options::overwrite_existing);
    fs::permissions(part, fs::status(from).permissions());
    fs::last_write_time(part, fs::last_write_time(from));
  });
}

bool same_file(const fs::path& a, const fs::path& b) {
  return fs::weakly_canonical(fs::absolute(a)) == fs::weakly_canonical(fs::absolute(b));
}

// The end of the task: (message, error).
std::pair<std::string, std::string> engine_update_steps() {
  _maint("engine", 10, "엔진 위치를 확인하는 중");
  const std::optional<std::string> engine = ytdlp_path();
  if (!engine) return {"", "yt-dlp를 찾지 못했습니다."};
  fs::create_directories(USER_BIN);
  const fs::path found = from_utf8(*engine);
  const fs::path target = USER_BIN / found.filename();
  if (!same_file(found, target)) {
    _maint("engine", 30, "사용자 폴더로 복사하는 중");
    copy_whole(found, target);
  }
  _maint("engine", 55, "최신 버전을 확인하는 중");
  const auto [code, output] = run_quiet({to_utf8(target), "-U"}, UPDATE_TIMEOUT);
  if (code != 0) return {"", "업데이트 실패\n" + std::string(last_code_points(output, UPDATE_OUTPUT_TAIL))};
  _clear_tool_cache();
  const std::string now = _engine_version(to_utf8(target), NEW_VERSION_TIMEOUT);
  if (ascii_lower(output).find("up to date") != std::string::npos) {
    return {now.empty() ? "이미 최신입니다" : "이미 최신입니다 (버전 " + now + ")", ""};
  }
  return {now.empty() ? "엔진 업데이트 완료" : "엔진을 최신 " + now + " 버전으로 업데이트했습니다", ""};
}

void engine_update_worker() {
  std::pair<std::string, std::string> end;
  try {
    end = engine_update_steps();
  } catch (const std::exception& failure) {
    end = {"", failure_text(failure)};
  }
  _maint_done(end.first, end.second);
}

}  // namespace

void update_engine() { start_task("engine", "시작하는 중", engine_update_worker); }

// ---- ffmpeg install ----

std::pair<int, std::string> _download_step(long long got, long long expected) {
  constexpr long long MIB = 1048576;
  std::string message = "내려받는 중 · " + std::to_string(got / MIB) + "MB";
  if (expected <= 0) return {40, message};
  message += " / " + std::to_string(expected / MIB) + "MB";
  const long long percent = std::clamp(got * 85 / expected, 2LL, 85LL);
  return {static_cast<int>(percent), message};
}

void _download_zip(const std::string& address, const fs::path& destination) {
  constexpr long DOWNLOAD_TIMEOUT = 60;
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (!out) throw fs::filesystem_error("cannot open for writing", destination,
                                       std::make_error_code(std::errc::io_error));
  long long got = 0;
  HttpsGet request;
  request.url = address;
  request.timeout_seconds = DOWNLOAD_TIMEOUT;
  request.follow_redirects = true;
  https_get(request, [&](std::string_view piece, long long expected) {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) throw fs::filesystem_error("cannot write", destination, std::make_error_code(std::errc::io_error));
    got += static_cast<long long>(piece.size());
    const auto [percent, message] = _download_step(got, expected);
    _maint("ffmpeg", percent, message);
  });
  out.close();
  if (!out) throw fs::filesystem_error("cannot write", destination, std::make_error_code(std::errc::io_error));
}

namespace {

const char* const FFMPEG_PATHS[] = {
    "/ffmpeg/builds/ffmpeg-release-essentials.zip",
    "/yt-dlp/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-win64-gpl.zip",
};

std::vector<std::string> ffmpeg_zips() {
  const std::vector<std::string>& hosts = remote_hosts().ffmpeg_sources;
  std::vector<std::string> zips;
  for (std::size_t i = 0; i < hosts.size() && i < std::size(FFMPEG_PATHS); ++i) {
    zips.push_back(hosts[i] + FFMPEG_PATHS[i]);
  }
  return zips;
}

const std::string DOWNLOAD_FAILED = "내려받기 실패 — 인터넷 연결을 확인해 주세요.\n";

// Tries the sources in order; empty text on success, else the last source's failure text.
std::string download_first(const fs::path& archive) {
  std::string last_failure = "Error: no download source";
  for (const std::string& address : ffmpeg_zips()) {
    _maint("ffmpeg", 2, "내려받는 중");
    try {
      _download_zip(address, archive);
      return "";
    } catch (const std::exception& failure) {
      last_failure = failure_text(failure);
    }
  }
  return last_failure;
}

// The end of the task: (message, error).
std::pair<std::string, std::string> ffmpeg_install_steps(const fs::path& archive) {
  const std::string download_failure = download_first(archive);
  if (!download_failure.empty()) return {"", DOWNLOAD_FAILED + download_failure};
  _maint("ffmpeg", 90, "압축을 푸는 중");
  fs::create_directories(USER_BIN);
  if (!_extract_ffmpeg(archive, USER_BIN)) return {"", "압축 파일 안에서 ffmpeg를 찾지 못했습니다."};
  return {"ffmpeg 설치 완료", ""};
}

void ffmpeg_install_worker() {
  const fs::path archive = DATA_DIR / "_ffmpeg_dl.zip";
  std::pair<std::string, std::string> end;
  try {
    end = ffmpeg_install_steps(archive);
  } catch (const std::exception& failure) {
    end = {"", DOWNLOAD_FAILED + failure_text(failure)};
  }
  // Gone before the end is recorded: a task started right after must not lose its download.
  std::error_code ignored;
  fs::remove(archive, ignored);
  _maint_done(end.first, end.second);
}

}  // namespace

void install_ffmpeg() { start_task("ffmpeg", "준비하는 중", ffmpeg_install_worker); }

}  // namespace dabori
