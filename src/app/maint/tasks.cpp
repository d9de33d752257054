#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/https.h"
#include "app/maint/maint_internal.h"
#include "base/text.h"

namespace dabori {

// ---- the progress record of the one task that may run ----

std::uint64_t Maintenance::_start_task(const std::string& what, const std::string& first_message,
                                       void (*worker)(Maintenance&)) {
  std::uint64_t number = 0;
  {
    std::lock_guard<std::mutex> guard(task_mutex_);
    if (task_.busy) return 0;
    task_ = TaskRecord{true, what, 1, first_message, ""};
    number = ++tasks_started_;
  }
  try {
    std::thread([self = shared_from_this(), worker] { worker(*self); }).detach();
  } catch (const std::exception& failure) {
    _maint_failed(failure_text(failure));
  }
  return number;
}

void Maintenance::_maint(const std::string& what, int percent, const std::string& message) {
  std::lock_guard<std::mutex> guard(task_mutex_);
  task_ = TaskRecord{true, what, percent, message, ""};
}

void Maintenance::_maint_done(const std::string& message) { end_task(message, ""); }

void Maintenance::_maint_failed(const std::string& error) { end_task("", error); }

void Maintenance::end_task(const std::string& message, const std::string& error) {
  // The status queries restart before the task is seen to end, so whoever sees the end
  // also sees the new tools and a release check under way.
  _clear_tool_cache();
  _reset_update_info();
  check_engine_update(true);
  std::lock_guard<std::mutex> guard(task_mutex_);
  task_.busy = false;
  task_.percent = 100;
  task_.message = message;
  task_.error = error;
  tasks_ended_ = tasks_started_;
  task_ended_.notify_all();
}

void Maintenance::_engine_changed() {
  std::lock_guard<std::mutex> guard(task_mutex_);
  engine_changed_by_ = tasks_started_;
}

bool Maintenance::update_engine_and_wait() {
  std::unique_lock<std::mutex> lock(task_mutex_);
  std::uint64_t ours = 0;
  while (ours == 0) {
    if (task_.busy && task_.what == "engine") {
      ours = tasks_started_;
    } else if (task_.busy) {
      task_ended_.wait(lock);
    } else {
      lock.unlock();
      ours = start_engine_update();  // 0: another task came first, which is then waited for
      lock.lock();
    }
  }
  task_ended_.wait(lock, [&] { return tasks_ended_ >= ours; });
  return engine_changed_by_ == ours;
}

void Maintenance::_run_task(const std::function<std::string()>& steps, const std::string& failure_prefix) {
  try {
    _maint_done(steps());
  } catch (const Failure& failure) {
    _maint_failed(failure.what());
  } catch (const std::exception& failure) {
    _maint_failed(failure_prefix + failure_text(failure));
  }
}

void Maintenance::_run_archive_task(const fs::path& archive, std::string (*steps)(Maintenance&, const fs::path&),
                                    const std::string& failure_prefix) {
  _run_task(
      [&] {
        struct Removal {
          const fs::path& archive;
          ~Removal() {
            std::error_code ignored;
            fs::remove(archive, ignored);
          }
        } removal{archive};
        return steps(*this, archive);
      },
      failure_prefix);
}

Json Maintenance::maint_record() {
  TaskRecord copy;
  {
    std::lock_guard<std::mutex> guard(task_mutex_);
    copy = task_;
  }
  Json record;
  record["busy"] = copy.busy;
  record["what"] = copy.what;
  record["percent"] = copy.percent;
  record["message"] = copy.message;
  record["error"] = copy.error;
  return record;
}

// ---- ffmpeg install ----

std::pair<int, std::string> _download_step(long long got, long long expected) {
  constexpr long long MIB = 1048576;
  std::string message = "내려받는 중 · " + std::to_string(got / MIB) + "MB";
  if (expected <= 0) return {40, message};
  message += " / " + std::to_string(expected / MIB) + "MB";
  const long long percent = std::clamp(got * 85 / expected, 2LL, 85LL);
  return {static_cast<int>(percent), message};
}

void Maintenance::_download_zip(const std::string& address, const fs::path& destination, const std::string& what) {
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
    _maint(what, percent, message);
  });
  out.close();
  if (!out) throw fs::filesystem_error("cannot write", destination, std::make_error_code(std::errc::io_error));
}

namespace {

const char* const FFMPEG_PATHS[] = {
    "/ffmpeg/builds/ffmpeg-release-essentials.zip",
    "/yt-dlp/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-win64-gpl.zip",
};

std::vector<std::string> ffmpeg_zips(const Maintenance& maint) {
  const std::vector<std::string> hosts = maint.hosts().ffmpeg_sources;
  std::vector<std::string> zips;
  for (std::size_t i = 0; i < hosts.size() && i < std::size(FFMPEG_PATHS); ++i) {
    zips.push_back(hosts[i] + FFMPEG_PATHS[i]);
  }
  return zips;
}

const std::string DOWNLOAD_FAILED = "내려받기 실패 — 인터넷 연결을 확인해 주세요.\n";

// Tries the sources in order; when none gives the archive, fails with the last one's text.
void download_first(Maintenance& maint, const fs::path& archive) {
  std::string last_failure = "오류: 내려받을 곳이 없습니다";
  for (const std::string& address : ffmpeg_zips(maint)) {
    maint._maint("ffmpeg", 2, "내려받는 중");
    try {
      maint._download_zip(address, archive);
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
  if (!_extract_ffmpeg(archive, user_bin)) throw Failure("압축 파일 안에서 ffmpeg를 찾지 못했습니다.");
  return "ffmpeg 설치 완료";
}

void ffmpeg_install_worker(Maintenance& maint) {
  maint._run_archive_task(maint.folders().data / FFMPEG_ARCHIVE, ffmpeg_install_steps, DOWNLOAD_FAILED);
}

}  // namespace

void Maintenance::install_ffmpeg() { _start_task("ffmpeg", "준비하는 중", ffmpeg_install_worker); }

}  // namespace dabori
