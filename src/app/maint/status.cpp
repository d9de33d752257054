#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/https.h"
#include "app/maint/maint_internal.h"
#include "base/clock.h"
#include "base/fileio.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/version_numbers.h"

namespace dabori {

RemoteHosts RemoteHosts::built_in() {
  return RemoteHosts{DABORI_GITHUB_API, {DABORI_FFMPEG_SOURCE_1, DABORI_FFMPEG_SOURCE_2}, DABORI_ENGINE_RELEASES,
                     DABORI_DENO_RELEASES};
}

std::shared_ptr<Maintenance> Maintenance::make(Folders folders, RemoteHosts hosts) {
  return std::shared_ptr<Maintenance>(new Maintenance(std::move(folders), std::move(hosts)));
}

Maintenance::Maintenance(Folders folders, RemoteHosts hosts) : folders_(std::move(folders)), hosts_(std::move(hosts)) {}

RemoteHosts Maintenance::hosts() const {
  std::lock_guard<std::mutex> guard(hosts_mutex_);
  return hosts_;
}

void Maintenance::set_hosts(RemoteHosts hosts) {
  std::lock_guard<std::mutex> guard(hosts_mutex_);
  hosts_ = std::move(hosts);
}

MaintLimits Maintenance::limits() const {
  std::lock_guard<std::mutex> guard(hosts_mutex_);
  return limits_;
}

void Maintenance::set_limits(MaintLimits limits) {
  std::lock_guard<std::mutex> guard(hosts_mutex_);
  limits_ = limits;
}

std::string _engine_repo(std::string_view installed_version) {
  // A nightly build's version has a fourth number, the build time.
  return ver_tuple(installed_version).size() >= 4 ? "yt-dlp/yt-dlp-nightly-builds" : "yt-dlp/yt-dlp";
}

// ---- tool status, cached for a minute ----

namespace {

constexpr double TOOL_CACHE_SECONDS = 60;
constexpr double VERSION_TIMEOUT = 25;

// When this run of the program began: a page that reconnects tells a new run by it.
const double STARTED = now_seconds();

}  // namespace

Json Maintenance::fresh_tool_status() const {
  const std::optional<std::string> engine = ytdlp_path(folders_);
  const std::optional<std::string> ffmpeg = ffmpeg_path(folders_);
  const std::optional<std::string> deno = deno_path(folders_);
  Json record;
  record["ytdlp"] = engine.has_value();
  record["ytdlp_version"] = engine ? _engine_version(folders_, *engine, VERSION_TIMEOUT) : std::string();
  record["ytdlp_path"] = engine.value_or("");
  record["ffmpeg"] = ffmpeg.has_value();
  record["ffmpeg_path"] = ffmpeg.value_or("");
  record["deno"] = deno.has_value();
  record["deno_version"] = deno ? _deno_version(*deno, VERSION_TIMEOUT) : std::string();
  record["deno_path"] = deno.value_or("");
  record["app_version"] = APP_VERSION;
  record["app_name"] = APP_NAME;
  record["started"] = STARTED;
  record["ffmpeg_advice"] = ffmpeg_advice();
  return record;
}

Json Maintenance::tool_status() {
  ToolCache& cache = cache_;
  unsigned long generation;
  {
    std::lock_guard<std::mutex> guard(cache_mutex_);
    if (cache.record && now_seconds() - cache.at < TOOL_CACHE_SECONDS) return *cache.record;
    generation = cache.generation;
  }
  // The engine runs without the lock held; two refreshes at once are harmless.
  Json record = fresh_tool_status();
  std::lock_guard<std::mutex> guard(cache_mutex_);
  // A refresh that began before the cache was emptied may describe the replaced tools.
  if (cache.generation == generation) {
    cache.at = now_seconds();
    cache.record = record;
  }
  return record;
}

void Maintenance::_clear_tool_cache() {
  ToolCache& cache = cache_;
  std::lock_guard<std::mutex> guard(cache_mutex_);
  cache.at = 0;
  cache.record.reset();
  ++cache.generation;
}

// ---- the engine-release record ----

namespace {

constexpr long RELEASE_TIMEOUT = 15;

std::string latest_tag(const std::string& github_api, const std::string& repo) {
  HttpsGet request;
  request.url = github_api + "/repos/" + repo + "/releases/latest";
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

// A release tag may carry a "v" before its version; the version itself never does.
std::string_view tag_version(std::string_view tag) {
  return tag.starts_with('v') || tag.starts_with('V') ? tag.substr(1) : tag;
}

}  // namespace

void Maintenance::release_check() {
  std::string latest;
  std::string error;
  bool outdated = false;
  try {
    const std::string installed = json_text(tool_status()["ytdlp_version"]);
    latest = latest_tag(hosts().github_api, _engine_repo(installed));
    outdated = !installed.empty() && ver_lt(installed, tag_version(latest));
  } catch (const std::exception& failure) {
    error = failure_text(failure);
  }
  {
    std::lock_guard<std::mutex> guard(release_mutex_);
    release_.checked = true;
    if (error.empty()) {
      release_.latest = latest;
      release_.outdated = outdated;
    }
    release_.error = error;
  }
  // Started before the check is seen to end, so whoever sees the end sees the update under
  // way; no lock is held, since a task that cannot start ends at once and resets the record.
  if (error.empty() && self_update_due(outdated)) {
    try {
      update_engine();
    } catch (const Failure&) {
      // Another task runs, which the user started: it goes on alone.
    }
  }
  std::lock_guard<std::mutex> guard(release_mutex_);
  release_.checking = false;
}

bool Maintenance::_at_rest() {
  std::lock_guard<std::mutex> release(release_mutex_);
  std::lock_guard<std::mutex> task(task_mutex_);
  return !release_.checking && !task_.busy;
}

bool Maintenance::engine_outdated() {
  std::lock_guard<std::mutex> guard(release_mutex_);
  return release_.outdated;
}

void Maintenance::update_outdated_engine_when(std::function<bool()> idle) {
  std::lock_guard<std::mutex> guard(release_mutex_);
  self_update_idle_ = std::move(idle);
}

namespace {

// When the engine last started updating by itself, in seconds since 1970; 0 when never.
double last_self_update(const fs::path& file) {
  const std::optional<std::string> text = read_file(file);
  const Json record = text ? parse_json(*text) : Json();
  const auto at = record.is_object() ? record.find("started") : record.end();
  return at != record.end() && at->is_number() ? at->get<double>() : 0;
}

}  // namespace

bool Maintenance::self_update_due(bool outdated) {
  std::function<bool()> idle;
  {
    std::lock_guard<std::mutex> guard(release_mutex_);
    idle = std::exchange(self_update_idle_, nullptr);
  }
  if (!idle || !outdated || !json_truthy(load_config(folders_)["engine_self_update"]) || !idle()) return false;
  const fs::path stamp = folders_.data / SELF_UPDATE_FILE;
  const double now = now_seconds();
  const double last = last_self_update(stamp);
  // A clock set back since then counts as within the day.
  if (last > 0 && (now < last || now - last < SELF_UPDATE_SPACING)) return false;
  // Kept before the start, or no start: without it the day could not be kept.
  return write_file_whole(stamp, serialize_json(Json{{"started", now}}));
}

void Maintenance::check_engine_update(bool force) {
  {
    std::lock_guard<std::mutex> guard(release_mutex_);
    if (release_.checking || (release_.checked && !force)) return;
    release_.checking = true;
    release_.error.clear();
  }
  try {
    std::thread([self = shared_from_this()] { self->release_check(); }).detach();
  } catch (const std::exception& failure) {
    std::lock_guard<std::mutex> guard(release_mutex_);
    release_.checked = true;
    release_.error = failure_text(failure);
    release_.checking = false;
  }
}

Json Maintenance::update_info() {
  ReleaseRecord copy;
  {
    std::lock_guard<std::mutex> guard(release_mutex_);
    copy = release_;
  }
  Json record;
  record["checked"] = copy.checked;
  record["latest"] = copy.latest;
  record["outdated"] = copy.outdated;
  record["checking"] = copy.checking;
  record["error"] = copy.error;
  return record;
}

void Maintenance::_reset_update_info() {
  std::lock_guard<std::mutex> guard(release_mutex_);
  const bool checking = release_.checking;
  release_ = ReleaseRecord{};
  release_.checking = checking;
}

Json Maintenance::tool_status_full() {
  Json record = tool_status();
  record["update"] = update_info();
  return record;
}

}  // namespace dabori
