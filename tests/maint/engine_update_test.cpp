// The engine update task in its two ways: a copy that updates itself ("-U", Windows) and
// the release's own file (elsewhere); fake engines for the outcomes, and real engines.
#include <condition_variable>
#include <functional>
#include <list>

#include "maint_world.h"
#include "support/test_os.h"

namespace dabori::test {
namespace {

// Whatever the network, the real engine's requests end at a closed loopback port; ours to
// the loopback test server (addressed as "localhost") go straight there.
class ClosedProxy {
 public:
  // Both spellings of each variable are set because programs differ in which one they read.
  ClosedProxy() {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
      set_.emplace_back(name, "http://127.0.0.1:9");
    }
    // Without this exemption, requests to the loopback test server would be sent to the closed
    // port as well.
    for (const char* name : {"NO_PROXY", "no_proxy"}) set_.emplace_back(name, "127.0.0.1,localhost");
  }

 private:
  // A list builds each ScopedEnv in place and never moves it afterwards, so the type needs no copy
  // or move, as a growing vector would require. The settings last as long as this object.
  std::list<ScopedEnv> set_;
};

using EngineUpdate = MaintTest;

// The way is passed explicitly, so both ways can be tested on one platform; update_engine() would
// pick the platform's own. The record is read after settle(), once the background task has ended.
Json run_engine_update(EngineUpdateWay way = EngineUpdateWay::self_update) {
  maint()._update_engine_with(way);
  settle();
  return maint().maint_record();
}

const std::string CANCELED = "취소했습니다. 설치된 도구는 바뀌지 않았습니다.";
const std::string DOES_NOT_RUN =
    "새로 받은 " + std::string(YTDLP_NAME) + " 파일이 실행되지 않아 설치하지 않았습니다. 쓰던 도구는 그대로 둡니다.";

// What the fake engine prints and what the record must say afterwards. In each row exactly one of
// message and error is filled: a task ends with one or the other.
struct UpdateCase {
  std::string name;
  std::string version;  // empty: "--version" fails
  std::string update_output;
  int update_code;
  std::string message;
  std::string error;
};

TEST_F(EngineUpdate, EndsWithTheEnginesAnswer) {
  std::string long_output;
  // Each pair "x가" takes 1 + 3 = 4 bytes, so 1,000 pairs make 4,000 bytes. The last 1,200 bytes
  // start at byte 2,800, which is 700 whole pairs, so the expected tail begins cleanly at an "x"
  // and does not split a character.
  for (int i = 0; i < 2000; ++i) long_output += i % 2 ? "가" : "x";  // 2,000 characters
  const std::vector<UpdateCase> cases = {
      {"up to date", "2025.01.01", "Latest version: 2025.01.01\nyt-dlp is UP To dAtE (2025.01.01)", 0,
       "이미 최신입니다 (버전 2025.01.01)", ""},
      // An engine that does not run after its update is not put in place.
      {"up to date, no version", "", "yt-dlp is up to date", 0, "", DOES_NOT_RUN},
      {"updated", "2025.02.02", "Updating to 2025.02.02\nUpdated yt-dlp to 2025.02.02", 0,
       "엔진을 최신 2025.02.02 버전으로 업데이트했습니다", ""},
      {"updated, no version", "", "Updated yt-dlp", 0, "", DOES_NOT_RUN},
      {"failing, long output", "2025.01.01", long_output, 1, "", "업데이트 실패\n" + long_output.substr(long_output.size() - 1200)},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path engine = write_fake_engine(engine_in(folders().user_bin), c.version, c.update_output, c.update_code);
    // The fake engine never rewrites itself, even when it reports an update, so the installed
    // bytes must be the same after every outcome, including the two where the engine is refused.
    const std::string before = read_text(engine);
    EXPECT_EQ(run_engine_update(), ended_task("engine", c.message, c.error));
    EXPECT_EQ(read_text(engine), before);
    EXPECT_FALSE(fs::exists(_part_path(engine)));
  }
  // 600 characters: 300 of "x" and 300 of the three-byte "가".
  EXPECT_EQ(cases.back().error.size(), std::string("업데이트 실패\n").size() + 300 + 900);
}

TEST_F(EngineUpdate, CopiesAnEngineFromElsewhereIntoTheUserFolder) {
  const fs::path log = world.root / "copy-runs.log";
  fs::remove(log);
  // The engine exists only in the system folder here, so the update has to make its own copy
  // before it can run "-U".
  const fs::path original = write_fake_engine(engine_in(world.sysbin), "2025.03.03", "yt-dlp is up to date", 0, log);
  const std::string original_text = read_text(original);

  const Json end = run_engine_update();
  EXPECT_EQ(end["message"], "이미 최신입니다 (버전 2025.03.03)");
  const fs::path copy = engine_in(folders().user_bin);
  // This has to stop the test on failure, since last_write_time() below throws for a missing file.
  ASSERT_TRUE(fs::is_regular_file(copy));
  EXPECT_EQ(read_text(copy), original_text);
  EXPECT_EQ(fs::status(copy).permissions(), fs::status(original).permissions());
  EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(original));
  EXPECT_EQ(read_text(original), original_text);
  // "-U" ran on the copy under its temporary name; the copy is the engine found from now on.
  EXPECT_NE(read_text(log).find(to_utf8(_part_path(copy)) + " -U\n"), std::string::npos) << read_text(log);
  // The original may be asked for its version, but "-U" must never run on it: that would change a
  // file outside the user folder.
  EXPECT_EQ(read_text(log).find(to_utf8(original) + " -U"), std::string::npos);
  EXPECT_EQ(ytdlp_path(folders()), to_utf8(copy));
  EXPECT_FALSE(fs::exists(_part_path(copy)));
}

TEST_F(EngineUpdate, NoEngine) {
  // With no engine to start from, both ways must end in the same text. In particular, the release
  // way does not install a first engine by itself.
  for (const EngineUpdateWay way : {EngineUpdateWay::self_update, EngineUpdateWay::release_file}) {
    EXPECT_EQ(run_engine_update(way), ended_task("engine", "", "yt-dlp를 찾지 못했습니다."));
  }
}

TEST_F(EngineUpdate, FolderThatCannotBeMadeIsAFailureText) {
  write_fake_engine(engine_in(world.sysbin), "1.0", "up to date");
  fs::remove_all(folders().user_bin);
  // A plain file in the folder's place makes creating the folder fail whatever rights the test
  // runs with, which removing write permission would not do for root.
  write_text(folders().user_bin, "a file where the folder belongs");
  const Json end = run_engine_update();
  // The folder is put back before the checks, because other tests write their engines into it.
  fs::remove(folders().user_bin);
  fs::create_directories(folders().user_bin);
  EXPECT_EQ(end["message"], "");
  EXPECT_EQ(end["error"].get<std::string>().rfind("파일 오류: ", 0), 0u) << end["error"];
}

// The real engine, copied from the system folder: without internet its "-U" fails, the
// system's copy stays as it was and nothing new stays in the user's folder.
TEST_F(EngineUpdate, RealEngineUpdatesOnlyItsCopy) {
#ifdef _WIN32
  GTEST_SKIP() << "the system's engine is a Linux program";
#endif
  const fs::path system_engine = "/usr/bin/yt-dlp";
  if (!fs::exists(system_engine)) GTEST_SKIP() << "no yt-dlp installed";
  const std::string system_text = read_text(system_engine);
  const auto system_time = fs::last_write_time(system_engine);
  // The lambda bounds the changed environment: run_engine_update() waits for the task inside it,
  // and PATH and the proxy settings end with it, before the checks. PATH names only the system
  // folders so that the real engine is the one found.
  const Json end = [] {
    const ScopedEnv path("PATH", "/usr/bin:/bin");
    const ClosedProxy closed;
    return run_engine_update();
  }();

  EXPECT_EQ(end["message"], "");
  const std::string error = end["error"];
  EXPECT_EQ(error.rfind("업데이트 실패\n", 0), 0u) << error;
  // The heading alone is not enough: something of the engine's own output must follow it.
  EXPECT_GT(error.size(), std::string("업데이트 실패\n").size());
  EXPECT_FALSE(fs::exists(engine_in(folders().user_bin)));
  EXPECT_FALSE(fs::exists(_part_path(engine_in(folders().user_bin))));
  EXPECT_EQ(read_text(system_engine), system_text);
  EXPECT_EQ(fs::last_write_time(system_engine), system_time);
}

using MaintTask = MaintTest;

// Fails when the request returns normally, and when the kind or the exact text differs. Exceptions
// of other types are not caught here and so fail the calling test.
void expect_failure_of_kind(const std::function<void()>& request, Failure::Kind kind, const std::string& message) {
  try {
    request();
    ADD_FAILURE() << "no failure; expected " << message;
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), kind);
    EXPECT_EQ(std::string(failure.what()), message);
  }
}

TEST_F(MaintTask, SecondStartWhileATaskRunsIsBusy) {
  const fs::path log = world.root / "busy-runs.log";
  const fs::path gate = world.root / "gate";
  fs::remove(log);
  // A gate file left from an earlier run would let "-U" through at once, and the task could end
  // before the busy checks.
  fs::remove(gate);
  // "-U" waits until the test opens the gate (at most a minute).
  write_stand_in(engine_in(folders().user_bin), Script()
                                          .control(to_utf8(world.root))
                                          .always(Steps().append(to_utf8(log), "{1}\n"))
                                          .on({.first = "-U"}, Steps().await("gate", 60).line("up to date"))
                                          .on({.first = "--version"}, Steps().line("1.0")));
  // The record's text, kept between polls, is the record at each step.
  const auto text_is_record = [] { return Json::parse(*maint().maint_text()) == maint().maint_record(); };
  // The same check is made three times, while idle, while running and after the end, so a kept
  // text that was not renewed when the record changed would show.
  EXPECT_TRUE(text_is_record());
  maint()._update_engine_with(EngineUpdateWay::self_update);
  // The log entry proves that "-U" has started and is held at the gate. Without this wait the
  // record could still be at an earlier step, and the comparison with 55 percent would depend on
  // timing.
  ASSERT_TRUE(wait_for([&] { return read_text(log).find("-U") != std::string::npos; }));
  const Json running = maint().maint_record();
  EXPECT_EQ(running, running_task("engine", 55, "최신 버전을 확인하는 중"));
  EXPECT_TRUE(text_is_record());
  EXPECT_EQ(maint().maint_text(), maint().maint_text()) << "unchanged, the same text";
  const std::string busy = "다른 도구 작업(엔진 업데이트)이 진행 중입니다. 끝난 뒤 다시 시도해 주세요.";
  // The three starts cover different tools, yet each must be refused with the same text, which
  // names the running task and not the refused one. They share one task slot.
  for (const auto& start : std::vector<std::function<void()>>{[] { maint().update_engine(); },
                                                              [] { maint()._install_ffmpeg_download(); },
                                                              [] { maint().install_deno(); }}) {
    expect_failure_of_kind(start, Failure::Kind::busy, busy);
  }
  // A refused start must not overwrite the progress of the task that holds the slot.
  EXPECT_EQ(maint().maint_record(), running);
  write_text(gate, "");
  settle();
  EXPECT_EQ(maint().maint_record()["message"], "이미 최신입니다 (버전 1.0)");
  EXPECT_TRUE(text_is_record());
  const std::string runs = read_text(log);
  // The first and the last "-U" being at the same place means there is exactly one. The wait above
  // has already ruled out none at all.
  EXPECT_EQ(runs.find("-U"), runs.rfind("-U")) << "one task only: " << runs;
  EXPECT_EQ(world.hits(STABLE_API), 1) << "the task's end starts a release check";
}

TEST_F(MaintTask, CancelEndsTheRunningUpdateAndKeepsTheOldEngine) {
  const fs::path log = world.root / "cancel-runs.log";
  fs::remove(log);
  // "-U" never ends of itself: its gate is never opened.
  const fs::path engine = write_stand_in(engine_in(folders().user_bin),
                                         Script()
                                             .control(to_utf8(world.root))
                                             .always(Steps().append(to_utf8(log), "{1} {pid}\n"))
                                             .on({.first = "-U"}, Steps().await("never", 600).line("up to date"))
                                             .on({.first = "--version"}, Steps().line("1.0")));
  const std::string before = read_text(engine);
  // With no task running, a cancel is refused as declined, not as busy. This has to be checked
  // before the update starts.
  expect_failure_of_kind([] { maint().cancel_task(); }, Failure::Kind::declined, "진행 중인 도구 작업이 없습니다.");

  maint()._update_engine_with(EngineUpdateWay::self_update);
  // Canceling before "-U" is logged could end the task without a child process, and the check of
  // the process id below would have nothing to look at.
  ASSERT_TRUE(wait_for([&] { return read_text(log).find("-U") != std::string::npos; }));
  maint().cancel_task();
  settle();
  // A cancel fills the message and leaves the error empty, so it is not recorded as a failure.
  EXPECT_EQ(maint().maint_record(), ended_task("engine", CANCELED, "", true));
  EXPECT_EQ(read_text(engine), before);
  EXPECT_FALSE(fs::exists(_part_path(engine)));
  const std::string runs = read_text(log);
  // The log holds lines such as "-U 1234". Adding 3 skips "-U" and the space, and std::stol stops
  // at the line's end, giving 1234.
  const long update_pid = std::stol(runs.substr(runs.find("-U ") + 3));
  EXPECT_TRUE(wait_for([&] { return !process_alive(update_pid); })) << "the cancel left \"-U\" running";
}

// ---- the release's own file ----

const std::string RELEASE = "/yt-dlp/yt-dlp/releases/latest/download/";
const std::string NIGHTLY_RELEASE = "/yt-dlp/yt-dlp-nightly-builds/releases/latest/download/";
// The release's file: an engine of version 2026.10.26 that cannot update itself.
const std::string& new_engine() {
  // Built once, at the first call, so the sum that is published and the bytes that are served come
  // from the same string. Arguments other than "--version" make this engine exit with 1, "-U"
  // among them.
  static const std::string bytes = stand_in_bytes(
      Script().on({.first = "--version"}, Steps().line("2026.10.26")).on({}, Steps().exit(1)));
  return bytes;
}
// Ends in a line feed, so expect_failure_text() accepts further detail after it.
const std::string NO_DOWNLOAD = "업데이트 실패 — 인터넷 연결을 확인한 뒤 다시 시도해 주세요.\n";
const std::string REFUSED = "ERROR: You installed yt-dlp from a manual build or with a package manager; Use that to update";

// The wanted sum stands between two entries whose names also begin with "yt-dlp". Choosing by
// anything less than the whole name would pick a sum that does not fit the download.
std::string sums_naming(const std::string& file_sha256) {
  return std::string(64, '0') + "  yt-dlp.exe\n" + file_sha256 + "  yt-dlp\n" + std::string(64, '1') +
         "  yt-dlp_linux\n";
}

using ReleaseFileUpdate = MaintTest;

TEST_F(ReleaseFileUpdate, ReplacesTheEngineFoundWithThePublishedFile) {
  // The engine found is an earlier copy in the user folder; its version picks the stable channel.
  write_fake_engine(engine_in(folders().user_bin), "2025.04.30", REFUSED, 1);
  // Only the stable addresses are served here. If the version were taken for a nightly one, the
  // requests would get a 404 and the update would fail.
  world.route(RELEASE + "SHA2-256SUMS", bytes_reply(sums_naming(sha256_hex(new_engine()))));
  world.route(RELEASE + "yt-dlp", bytes_reply(new_engine()));

  EXPECT_EQ(run_engine_update(EngineUpdateWay::release_file),
            ended_task("engine", "엔진을 최신 2026.10.26 버전으로 업데이트했습니다", ""));
  const fs::path engine = engine_in(folders().user_bin);
  EXPECT_EQ(read_text(engine), new_engine());
  // Execute permission must reach other users too, not just the owner, although a downloaded file
  // has none of its own.
  EXPECT_NE(fs::status(engine).permissions() & fs::perms::others_exec, fs::perms::none);
  EXPECT_FALSE(fs::exists(_part_path(engine)));
  EXPECT_EQ(maint().tool_status()["ytdlp_version"], "2026.10.26");

  // The file there is the published one: nothing to download.
  EXPECT_EQ(run_engine_update(EngineUpdateWay::release_file)["message"], "이미 최신입니다 (버전 2026.10.26)");
  EXPECT_EQ(world.hits(RELEASE + "yt-dlp"), 1);
  // The sums are fetched in both runs, since they tell whether the installed file is current: 1 +
  // 1 = 2, against a single fetch of the engine itself.
  EXPECT_EQ(world.hits(RELEASE + "SHA2-256SUMS"), 2);
}

TEST_F(ReleaseFileUpdate, ANightlyEngineGetsTheNightlyRelease) {
  // The fourth part of the version, after the date, is what sets this engine apart from the stable
  // one in the test above. It also lies in the system folder, so the channel is chosen from
  // whichever engine is found.
  write_fake_engine(engine_in(world.sysbin), "2025.04.30.232839", REFUSED, 1);
  world.route(NIGHTLY_RELEASE + "SHA2-256SUMS", bytes_reply(sums_naming(sha256_hex(new_engine()))));
  world.route(NIGHTLY_RELEASE + "yt-dlp", bytes_reply(new_engine()));
  EXPECT_EQ(run_engine_update(EngineUpdateWay::release_file)["message"], "엔진을 최신 2026.10.26 버전으로 업데이트했습니다");
  // The stable release must not even be asked, neither first nor as a fallback.
  EXPECT_EQ(world.hits(RELEASE + "SHA2-256SUMS"), 0);
}

TEST_F(ReleaseFileUpdate, NothingChangesUnlessTheDownloadIsThePublishedOneAndRuns) {
  // Exits with 2 whatever it is asked, "--version" included. Its case publishes its true sum, so
  // the checksum passes and only the trial run can refuse it.
  const std::string broken = stand_in_bytes(Steps().exit(2));
  const struct {
    std::string name;
    std::string sums;  // empty: no sums at all (404)
    std::string file;
    std::string error;
  } cases[] = {
      {"wrong checksum", sums_naming(sha256_hex(new_engine() + "# other\n")), new_engine(),
       "업데이트 실패 — 내려받은 엔진이 공개된 검사값과 다릅니다.\n→ 잠시 뒤 다시 시도해 주세요."},
      {"no sum for the file", std::string(64, 'a') + "  yt-dlp.exe\n", new_engine(),
       "업데이트 실패 — 새 엔진의 검사값을 찾지 못했습니다.\n→ 잠시 뒤 다시 시도해 주세요."},
      {"no sums", "", new_engine(), NO_DOWNLOAD},
      {"the published file does not run", sums_naming(sha256_hex(broken)), broken, DOES_NOT_RUN},
  };
  // Written once, outside the loop: since no case may change it or install another, it has to
  // serve all four.
  const fs::path engine = write_fake_engine(engine_in(world.sysbin), "2025.04.30", REFUSED, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise the "no sums" case would be answered with the list from the case before it, and
    // would fail for a different reason.
    world.reset_routes();
    if (!c.sums.empty()) world.route(RELEASE + "SHA2-256SUMS", bytes_reply(c.sums));
    world.route(RELEASE + "yt-dlp", bytes_reply(c.file));
    const Json end = run_engine_update(EngineUpdateWay::release_file);
    EXPECT_EQ(end["message"], "");
    expect_failure_text(end["error"], c.error);
    // Neither the copy that "-U" ran on nor the download stays.
    EXPECT_FALSE(fs::exists(engine_in(folders().user_bin)));
    EXPECT_FALSE(fs::exists(_part_path(engine_in(folders().user_bin))));
    // The lookup must still lead to the system's engine, so a failed update leaves the user with a
    // working one.
    EXPECT_EQ(ytdlp_path(folders()), to_utf8(engine));
  }
}

TEST_F(ReleaseFileUpdate, OfflineSaysSoInKorean) {
  write_fake_engine(engine_in(world.sysbin), "2025.04.30", REFUSED, 1);
  const RemoteHosts server = maint().hosts();
  RemoteHosts nobody = server;
  // Only the engine's release host is replaced, so the failure comes from that download. The
  // fake's "-U" needs no network and refuses as usual.
  nobody.engine_releases = "https://127.0.0.1:9";  // nobody listens there
  maint().set_hosts(nobody);
  const Json end = run_engine_update(EngineUpdateWay::release_file);
  maint().set_hosts(server);
  EXPECT_EQ(end["error"].get<std::string>().rfind(NO_DOWNLOAD + "오류: ", 0), 0u) << end["error"];
}

// Debian's yt-dlp, which "-U" cannot update, is replaced by a real single-file release built
// from the newest engine the way its release is: a zip application of the yt_dlp package.
TEST_F(ReleaseFileUpdate, RealPackageEngineGetsTheRealSingleFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the system's engine is a Linux program";
#endif
  const fs::path system_engine = "/usr/bin/yt-dlp";
  const fs::path modules = fs::path(TEST_SOURCE_DIR) / "cache/engines/newest/usr/lib/python3/dist-packages";
  if (!fs::exists(system_engine) || !fs::exists(modules / "yt_dlp")) {
    GTEST_SKIP() << "needs /usr/bin/yt-dlp and scripts/newest_engine.sh";
  }
  const fs::path single = world.root / "yt-dlp";
  // zipapp puts the interpreter line given with "-p" before the archive and adds a start module
  // that calls yt_dlp.main, so the result runs as one program file.
  const Captured made = capture({"/usr/bin/python3", "-m", "zipapp", fs::canonical(modules).string(), "-p",
                                 "/usr/bin/env python3", "-m", "yt_dlp:main", "-c", "-o", single.string()},
                                120, utf8_env());
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string release = read_text(single);
  world.route(RELEASE + "SHA2-256SUMS", bytes_reply(sums_naming(sha256_hex(release))));
  world.route(RELEASE + "yt-dlp", bytes_reply(release));
  const std::string system_text = read_text(system_engine);
  Json end;
  std::string newest;
  {
    // PATH stays set until the version has been read: the new file's first line finds python3
    // through env, and so through PATH.
    const ScopedEnv path("PATH", "/usr/bin:/bin");
    {
      // The proxy is closed only for the update. The engine's own "-U" then fails without reaching
      // the internet, while the release file still comes from the loopback server, which the proxy
      // settings exempt.
      const ClosedProxy closed;  // its "-U" tries first
      maint().update_engine();           // this platform's way
      settle();
    }
    end = maint().maint_record();
    newest = _engine_version(folders(), to_utf8(engine_in(folders().user_bin)), 60);
  }
  EXPECT_EQ(end["error"], "");
  EXPECT_EQ(end["message"], "엔진을 최신 " + newest + " 버전으로 업데이트했습니다");
  // The expected message above is built from this same value, so an empty or old version could
  // satisfy it. This check rules that out.
  EXPECT_TRUE(newest.starts_with("2026.")) << newest;
  // Compared by sum: a mismatch would print megabytes of zip.
  EXPECT_EQ(sha256_hex(read_text(engine_in(folders().user_bin))), sha256_hex(release));
  // The package manager's file must stay untouched; the new engine goes into the user folder and
  // is found there.
  EXPECT_EQ(read_text(system_engine), system_text);
}

}  // namespace
}  // namespace dabori::test
