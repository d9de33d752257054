// The engine update: a copy in the user's tool folder that updates itself, or the release's own file.
#include "app/engine/engine.h"
#include "app/maint/maint_internal.h"
#include "base/text.h"

namespace dabori {

namespace {

constexpr double UPDATE_TIMEOUT = 300;
constexpr double VERSION_TIMEOUT = 30;
constexpr std::size_t UPDATE_OUTPUT_TAIL = 600;

// The platform-independent single file that runs with python3, and the release's sums.
constexpr const char* RELEASE_FILE = "yt-dlp";
constexpr const char* RELEASE_SUMS = "SHA2-256SUMS";
const std::string NO_DOWNLOAD = "업데이트 실패 — 인터넷 연결을 확인한 뒤 다시 시도해 주세요.\n";

std::string up_to_date(const std::string& version) {
  return version.empty() ? "이미 최신입니다" : "이미 최신입니다 (버전 " + version + ")";
}

std::string updated_to(const std::string& version) { return "엔진을 최신 " + version + " 버전으로 업데이트했습니다"; }

// A copy of the engine, with its times and mode, under its temporary name.
void copy_engine(const fs::path& from, const fs::path& part) {
  fs::copy_file(from, part, fs::copy_options::overwrite_existing);
  fs::permissions(part, fs::status(from).permissions());
  fs::last_write_time(part, fs::last_write_time(from));
}

bool same_file(const fs::path& a, const fs::path& b) {
  return fs::weakly_canonical(fs::absolute(a)) == fs::weakly_canonical(fs::absolute(b));
}

// The copy replaces the engine in the user's folder once its "-U" and a run after it pass.
std::string self_update(Maintenance& maint, const fs::path& found) {
  const fs::path& user_bin = maint.folders().user_bin;
  const std::string name = to_utf8(found.filename());
  NewTools tools(user_bin);
  if (!same_file(found, user_bin / name)) maint._maint("engine", 30, "사용자 폴더로 복사하는 중");
  copy_engine(found, tools.part_for(name));
  maint._maint("engine", 55, "최신 버전을 확인하는 중");
  // The engine replaces its own file, the temporary copy: a cancel halfway spoils only that.
  const auto [code, output] =
      maint._run_stoppable({to_utf8(_part_path(user_bin / name)), "-U"}, UPDATE_TIMEOUT, engine_env(maint.folders()));
  if (code != 0) {
    throw Failure("업데이트 실패\n" + humanize_error(last_code_points(output, UPDATE_OUTPUT_TAIL)));
  }
  const std::string now = tools.check(name, {"--version"}, engine_env(maint.folders()));
  maint._past_stopping();
  tools.put_in_place();
  maint._clear_tool_cache();
  return ascii_lower(output).find("up to date") != std::string::npos ? up_to_date(now) : updated_to(now);
}

// Where the files of the release for the installed engine's channel lie.
std::string release_folder(const Maintenance& maint, const fs::path& found) {
  const std::string installed = _engine_version(maint.folders(), to_utf8(found), VERSION_TIMEOUT);
  return maint.hosts().engine_releases + "/" + _engine_repo(installed) + "/releases/latest/download/";
}

std::string release_file(Maintenance& maint, const fs::path& found) {
  maint._maint("engine", 2, "최신 버전을 확인하는 중");
  const std::string folder = release_folder(maint, found);
  std::string sums;
  try {
    sums = _fetch_release_text(folder + RELEASE_SUMS);
  } catch (const std::exception& failure) {
    throw Failure(NO_DOWNLOAD + failure_text(failure));
  }
  const std::string sha256 = _published_sha256(sums, RELEASE_FILE);
  if (sha256.empty()) throw Failure("업데이트 실패 — 새 엔진의 검사값을 찾지 못했습니다.\n→ 잠시 뒤 다시 시도해 주세요.");

  const fs::path& user_bin = maint.folders().user_bin;
  const fs::path target = user_bin / YTDLP_NAME;
  std::error_code ec;
  if (fs::is_regular_file(target, ec) && _sha256_of(target) == sha256) {
    return up_to_date(_engine_version(maint.folders(), to_utf8(target), VERSION_TIMEOUT));
  }
  NewTools tools(user_bin);
  const fs::path part = tools.part_for(YTDLP_NAME);
  try {
    maint._download_checked(folder + RELEASE_FILE, sha256, part, "engine", maint.limits().engine_bytes);
    using fs::perms;
    fs::permissions(part, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                              perms::others_exec);
  } catch (const Failure&) {
    throw;
  } catch (const ChecksumMismatch&) {
    throw Failure("업데이트 실패 — 내려받은 엔진이 공개된 검사값과 다릅니다.\n→ 잠시 뒤 다시 시도해 주세요.");
  } catch (const std::exception& failure) {
    throw Failure(NO_DOWNLOAD + failure_text(failure));
  }
  const std::string now = tools.check(YTDLP_NAME, {"--version"}, engine_env(maint.folders()));
  maint._past_stopping();
  tools.put_in_place();
  maint._clear_tool_cache();
  return updated_to(now);
}

std::string engine_update_steps(Maintenance& maint, EngineUpdateWay way) {
  maint._maint("engine", 10, "엔진 위치를 확인하는 중");
  const std::optional<std::string> engine = ytdlp_path(maint.folders());
  if (!engine) throw Failure("yt-dlp를 찾지 못했습니다.");
  fs::create_directories(maint.folders().user_bin);
  const fs::path found = from_utf8(*engine);
  const std::string before = _engine_version(maint.folders(), *engine, VERSION_TIMEOUT);
  const std::string message = [&] {
    try {
      return self_update(maint, found);
    } catch (const Failure&) {
      // A package install refuses "-U" (and offline "-U" fails too): the release's own file.
      if (way != EngineUpdateWay::release_file) throw;
    }
    return release_file(maint, found);
  }();
  const std::optional<std::string> now_found = ytdlp_path(maint.folders());
  const std::string now = now_found ? _engine_version(maint.folders(), *now_found, VERSION_TIMEOUT) : "";
  if (!now.empty() && now != before) maint._engine_changed();
  return message;
}

void engine_update_worker(Maintenance& maint, EngineUpdateWay way) {
  maint._run_task([&] { return engine_update_steps(maint, way); });
}

void self_update_worker(Maintenance& maint) { engine_update_worker(maint, EngineUpdateWay::self_update); }
void release_file_worker(Maintenance& maint) { engine_update_worker(maint, EngineUpdateWay::release_file); }

}  // namespace

std::uint64_t Maintenance::_update_engine_with(EngineUpdateWay way) {
  return _start_task("engine", "시작하는 중", way == EngineUpdateWay::self_update ? self_update_worker : release_file_worker);
}

void Maintenance::update_engine() { start_engine_update(); }

std::uint64_t Maintenance::start_engine_update() {
#ifdef _WIN32
  return _update_engine_with(EngineUpdateWay::self_update);
#else
  // Debian's own yt-dlp is a Python package: "-U" refuses to update it, copied or not.
  return _update_engine_with(EngineUpdateWay::release_file);
#endif
}

}  // namespace dabori
