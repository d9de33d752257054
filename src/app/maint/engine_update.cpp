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

// The end of an update that ran: its message, and the word that the version changed.
std::string updated(Maintenance& maint, const std::string& before, bool was_latest, const fs::path& engine) {
  const std::string now = _engine_version(maint.folders(), to_utf8(engine), VERSION_TIMEOUT);
  if (!now.empty() && now != before) maint._engine_changed();
  if (was_latest) return now.empty() ? "이미 최신입니다" : "이미 최신입니다 (버전 " + now + ")";
  return now.empty() ? "엔진 업데이트 완료" : "엔진을 최신 " + now + " 버전으로 업데이트했습니다";
}

// The engine's copy in the user's tool folder, written whole, keeps its times and mode.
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

std::string self_update(Maintenance& maint, const fs::path& found, const std::string& before) {
  const fs::path target = maint.folders().user_bin / found.filename();
  if (!same_file(found, target)) {
    maint._maint("engine", 30, "사용자 폴더로 복사하는 중");
    copy_whole(found, target);
  }
  maint._maint("engine", 55, "최신 버전을 확인하는 중");
  const auto [code, output] = run_quiet({to_utf8(target), "-U"}, UPDATE_TIMEOUT, engine_env(maint.folders()));
  if (code != 0) {
    throw Failure("업데이트 실패\n" + humanize_error(last_code_points(output, UPDATE_OUTPUT_TAIL)));
  }
  maint._clear_tool_cache();
  return updated(maint, before, ascii_lower(output).find("up to date") != std::string::npos, target);
}

// Where the files of the release for the installed engine's channel lie.
std::string release_folder(const Maintenance& maint, const std::string& installed) {
  return maint.hosts().engine_releases + "/" + _engine_repo(installed) + "/releases/latest/download/";
}

std::string release_file(Maintenance& maint, const std::string& before) {
  maint._maint("engine", 2, "최신 버전을 확인하는 중");
  const std::string folder = release_folder(maint, before);
  std::string sums;
  try {
    sums = _fetch_release_text(folder + RELEASE_SUMS);
  } catch (const std::exception& failure) {
    throw Failure(NO_DOWNLOAD + failure_text(failure));
  }
  const std::string sha256 = _published_sha256(sums, RELEASE_FILE);
  if (sha256.empty()) throw Failure("업데이트 실패 — 새 엔진의 검사값을 찾지 못했습니다.\n→ 잠시 뒤 다시 시도해 주세요.");

  const fs::path target = maint.folders().user_bin / YTDLP_NAME;
  std::error_code ec;
  if (fs::is_regular_file(target, ec) && _sha256_of(target) == sha256) return updated(maint, before, true, target);
  try {
    _write_whole(target, [&](const fs::path& part) {
      maint._download_checked(folder + RELEASE_FILE, sha256, part, "engine");
      using fs::perms;
      fs::permissions(part, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                perms::others_exec);
    });
  } catch (const ChecksumMismatch&) {
    throw Failure("업데이트 실패 — 내려받은 엔진이 공개된 검사값과 다릅니다.\n→ 잠시 뒤 다시 시도해 주세요.");
  } catch (const std::exception& failure) {
    throw Failure(NO_DOWNLOAD + failure_text(failure));
  }
  maint._clear_tool_cache();
  return updated(maint, before, false, target);
}

std::string engine_update_steps(Maintenance& maint, EngineUpdateWay way) {
  maint._maint("engine", 10, "엔진 위치를 확인하는 중");
  const std::optional<std::string> engine = ytdlp_path(maint.folders());
  if (!engine) throw Failure("yt-dlp를 찾지 못했습니다.");
  fs::create_directories(maint.folders().user_bin);
  const fs::path found = from_utf8(*engine);
  const std::string before = _engine_version(maint.folders(), *engine, VERSION_TIMEOUT);
  try {
    return self_update(maint, found, before);
  } catch (const Failure&) {
    // A package install refuses "-U" (and offline "-U" fails too): the release's own file.
    if (way != EngineUpdateWay::release_file) throw;
  }
  return release_file(maint, before);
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
