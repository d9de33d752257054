#include <chrono>
#include <climits>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/https.h"
#include "app/maint/maint_internal.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/utf8.h"

namespace dabori {

RemoteHosts& remote_hosts() {
  static RemoteHosts hosts{DABORI_GITHUB_API, {DABORI_FFMPEG_SOURCE_1, DABORI_FFMPEG_SOURCE_2}, DABORI_ENGINE_RELEASES,
                           DABORI_DENO_RELEASES};
  return hosts;
}

std::string _engine_repo(std::string_view installed_version) {
  // A nightly build's version has a fourth number, the build time.
  return ver_tuple(installed_version).size() >= 4 ? "yt-dlp/yt-dlp-nightly-builds" : "yt-dlp/yt-dlp";
}

std::vector<long long> ver_tuple(std::string_view text) {
  std::vector<long long> numbers;
  bool in_run = false;
  for (char c : text) {
    if (c < '0' || c > '9') {
      in_run = false;
      continue;
    }
    if (!in_run) numbers.push_back(0);
    in_run = true;
    long long& n = numbers.back();
    const int digit = c - '0';
    n = n > (LLONG_MAX - digit) / 10 ? LLONG_MAX : n * 10 + digit;  // absurd runs saturate
  }
  return numbers;
}

// ---- tool status, cached for a minute ----

namespace {

constexpr double TOOL_CACHE_SECONDS = 60;
constexpr double VERSION_TIMEOUT = 25;

struct ToolCache {
  std::mutex mutex;
  double at = 0;
  std::optional<Json> record;
  unsigned long generation = 0;  // counts the emptyings
};

ToolCache& tool_cache() {
  static ToolCache cache;
  return cache;
}

// When this run of the program began: a page that reconnects tells a new run by it.
const double STARTED = now_seconds();

Json fresh_tool_status() {
  const std::optional<std::string> engine = ytdlp_path();
  const std::optional<std::string> ffmpeg = ffmpeg_path();
  const std::optional<std::string> deno = deno_path();
  Json record;
  record["ytdlp"] = engine.has_value();
  record["ytdlp_version"] = engine ? _engine_version(*engine, VERSION_TIMEOUT) : std::string();
  record["ytdlp_path"] = engine.value_or("");
  record["ffmpeg"] = ffmpeg.has_value();
  record["ffmpeg_path"] = ffmpeg.value_or("");
  record["deno"] = deno.has_value();
  record["deno_version"] = deno ? _deno_version(*deno, VERSION_TIMEOUT) : std::string();
  record["deno_path"] = deno.value_or("");
  record["app_version"] = APP_VERSION;
  record["app_name"] = APP_NAME;
  record["started"] = STARTED;
  return record;
}

}  // namespace

Json tool_status() {
  ToolCache& cache = tool_cache();
  unsigned long generation;
  {
    std::lock_guard<std::mutex> guard(cache.mutex);
    if (cache.record && now_seconds() - cache.at < TOOL_CACHE_SECONDS) return *cache.record;
    generation = cache.generation;
  }
  // The engine runs without the lock held; two refreshes at once are harmless.
  Json record = fresh_tool_status();
  std::lock_guard<std::mutex> guard(cache.mutex);
  // A refresh that began before the cache was emptied may describe the replaced tools.
  if (cache.generation == generation) {
    cache.at = now_seconds();
    cache.record = record;
  }
  return record;
}

void _clear_tool_cache() {
  ToolCache& cache = tool_cache();
  std::lock_guard<std::mutex> guard(cache.mutex);
  cache.at = 0;
  cache.record.reset();
  ++cache.generation;
}

// ---- the engine-release record ----

namespace {

struct UpdateInfo {
  bool checked = false;
  std::string latest;
  bool outdated = false;
  bool checking = false;
  std::string error;

  Json as_json() const {
    Json record;
    record["checked"] = checked;
    record["latest"] = latest;
    record["outdated"] = outdated;
    record["checking"] = checking;
    record["error"] = error;
    return record;
  }
};

std::mutex update_mutex;
UpdateInfo UPDATE_INFO;

constexpr long RELEASE_TIMEOUT = 15;

std::string latest_tag(const std::string& repo) {
  HttpsGet request;
  request.url = remote_hosts().github_api + "/repos/" + repo + "/releases/latest";
  request.headers = {"Accept: application/vnd.github+json"};
  request.timeout_seconds = RELEASE_TIMEOUT;
  const Json reply = Json::parse(utf8_lossy(https_get_text(request)));
  std::string tag;
  if (reply.is_object()) {
    if (auto it = reply.find("tag_name"); it != reply.end() && !it->is_null()) tag = std::string(trim_blanks(json_text(*it)));
  }
  if (tag.empty()) throw std::runtime_error("최신 버전 정보를 읽지 못했습니다.");
  return tag;
}

void release_check() {
  std::string latest;
  std::string error;
  bool outdated = false;
  try {
    const std::string installed = json_text(tool_status()["ytdlp_version"]);
    const auto installed_numbers = ver_tuple(installed);
    const std::string repo = _engine_repo(installed);
    latest = latest_tag(repo);
    outdated = !installed.empty() && installed_numbers < ver_tuple(latest);
  } catch (const std::exception& failure) {
    error = failure_text(failure);
  }
  std::lock_guard<std::mutex> guard(update_mutex);
  UPDATE_INFO.checked = true;
  if (error.empty()) {
    UPDATE_INFO.latest = latest;
    UPDATE_INFO.outdated = outdated;
  }
  UPDATE_INFO.error = error;
  UPDATE_INFO.checking = false;
}

}  // namespace

void check_engine_update(bool force) {
  {
    std::lock_guard<std::mutex> guard(update_mutex);
    if (UPDATE_INFO.checking || (UPDATE_INFO.checked && !force)) return;
    UPDATE_INFO.checking = true;
    UPDATE_INFO.error.clear();
  }
  try {
    std::thread(release_check).detach();
  } catch (const std::exception& failure) {
    std::lock_guard<std::mutex> guard(update_mutex);
    UPDATE_INFO.checked = true;
    UPDATE_INFO.error = failure_text(failure);
    UPDATE_INFO.checking = false;
  }
}

Json update_info() {
  std::lock_guard<std::mutex> guard(update_mutex);
  return UPDATE_INFO.as_json();
}

void _reset_update_info() {
  std::lock_guard<std::mutex> guard(update_mutex);
  const bool checking = UPDATE_INFO.checking;
  UPDATE_INFO = UpdateInfo{};
  UPDATE_INFO.checking = checking;
}

Json tool_status_full() {
  Json record = tool_status();
  record["update"] = update_info();
  return record;
}

}  // namespace dabori
