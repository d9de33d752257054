// Tool status with its cache, version numbers and the release check against a real HTTPS server.
#include <condition_variable>
#include <thread>

#include "maint_world.h"

namespace dabori::test {
namespace {

using ToolStatus = MaintTest;

TEST_F(ToolStatus, RecordsTheToolsAndCachesForAMinute) {
  const fs::path log = world.root / "runs.log";
  // SetUp does not clear the scratch folder, so lines from an earlier run would spoil the count
  // below.
  fs::remove(log);
  write_fake_engine(engine_in(folders().user_bin), "2025.01.02", "", 0, log);
  // An empty script is enough: the status reports ffmpeg as present with its path, and has no
  // version for it.
  write_stand_in(folders().user_bin / FFMPEG_NAME, Script());
  write_stand_in(folders().user_bin / DENO_NAME, deno_stand_in());

  const Json first = maint().tool_status();
  std::vector<std::string> keys;
  for (const auto& item : first.items()) keys.push_back(item.key());
  // The list is compared in order, so the order of the keys in the record is checked along with
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"ytdlp", "ytdlp_version", "ytdlp_path", "ffmpeg", "ffmpeg_path", "deno",
                                            "deno_version", "deno_path", "app_version", "app_name", "started",
                                            "ffmpeg_advice"}));
  EXPECT_EQ(first["ytdlp"], true);
  EXPECT_EQ(first["ytdlp_version"], "2025.01.02");
  EXPECT_EQ(first["ytdlp_path"], to_utf8(engine_in(folders().user_bin)));
  EXPECT_EQ(first["ffmpeg"], true);
  EXPECT_EQ(first["ffmpeg_path"], to_utf8(folders().user_bin / FFMPEG_NAME));
  EXPECT_EQ(first["deno"], true);
  EXPECT_EQ(first["deno_version"], "2.9.6");
  EXPECT_EQ(first["deno_path"], to_utf8(folders().user_bin / DENO_NAME));
  EXPECT_EQ(first["app_version"], DABORI_VERSION);
  EXPECT_EQ(first["app_name"], "다보리");

  EXPECT_EQ(maint().tool_status(), first);
  EXPECT_EQ(read_text(log), to_utf8(engine_in(folders().user_bin)) + " --version\n") << "the second call must use the cache";

  const Json full = maint().tool_status_full();
  EXPECT_EQ(full["update"], maint().update_info());
  // The full status is the plain one with "update" as its only extra key.
  EXPECT_EQ(full.size(), first.size() + 1);

  // No status is asked for after this call, so the second engine run in the log is started by the
  // task's end itself, and settle() waits for it. The check is for at least two runs, not exactly
  // two.
  maint()._maint_done("");  // a task's end empties the cache
  settle();
  EXPECT_GE(read_text(log).size(), 2 * (to_utf8(engine_in(folders().user_bin)) + " --version\n").size());
}

TEST_F(ToolStatus, ARefreshUnderWayWhenTheCacheEmptiesIsNotKept) {
  // The engine reads its version as it starts, then waits for the test's go.
  const fs::path version = world.root / "version", started = world.root / "started", go = world.root / "go";
  // Marks left by an earlier run would let the test and the engine go on too soon.
  for (const fs::path& file : {started, go}) fs::remove(file);
  write_text(version, "1.0\n");
  // The order of the steps makes the race certain: the engine has already read "1.0" when it marks
  // "started", and it prints that value only after "go" appears, by which time the file says
  // "2.0".
  write_stand_in(engine_in(folders().user_bin), Script().control(to_utf8(world.root)).on({}, Steps()
                                                                                       .read(to_utf8(version), "v")
                                                                                       .mark("started")
                                                                                       .await("go")
                                                                                       .print("{v}")));

  // Runs in its own thread because the call blocks until the engine answers. Its caller still gets
  // "1.0", the version that was true when it asked.
  std::thread early([] { EXPECT_EQ(maint().tool_status()["ytdlp_version"], "1.0"); });
  ASSERT_TRUE(wait_for([&] { return fs::exists(started); }));
  write_text(version, "2.0\n");  // a task replaces the engine and ends
  // Empties the cache while the refresh is still waiting for the engine. A refresh that stored its
  // result regardless would put "1.0" back.
  maint()._clear_tool_cache();
  write_text(go, "");
  early.join();

  // The file "go" still exists, so this engine run does not wait. It reads the version file afresh
  // and prints "2.0".
  EXPECT_EQ(maint().tool_status()["ytdlp_version"], "2.0") << "the early refresh predates the new engine";
}

TEST_F(ToolStatus, MissingOrFailingEngine) {
  // SetUp has emptied both the tools folder and the only folder on PATH. Missing tools are
  // reported as false and empty strings, not left out of the record.
  Json status = maint().tool_status();
  EXPECT_EQ(status["ytdlp"], false);
  EXPECT_EQ(status["ytdlp_version"], "");
  EXPECT_EQ(status["ytdlp_path"], "");
  EXPECT_EQ(status["ffmpeg"], false);
  EXPECT_EQ(status["ffmpeg_path"], "");
  EXPECT_EQ(status["deno"], false);
  EXPECT_EQ(status["deno_version"], "");
  EXPECT_EQ(status["deno_path"], "");

  write_fake_engine(engine_in(folders().user_bin), "", "");  // "--version" exits 3
  // Without this the status cached above, with no engine, would be returned again.
  maint()._clear_tool_cache();
  status = maint().tool_status();
  // An engine whose version cannot be read still counts as present; only its version stays empty.
  EXPECT_EQ(status["ytdlp"], true);
  EXPECT_EQ(status["ytdlp_version"], "");
}

using ReleaseCheck = MaintTest;

// The check runs in the background, so its result is in the record only after settle(). With force
// it runs even when an earlier check has ended.
Json check_and_wait(bool force = true) {
  maint().check_engine_update(force);
  settle();
  return maint().update_info();
}

struct ReleaseCase {
  std::string installed;  // empty: no engine
  std::string asked;      // the API path the check must ask
  int status;
  std::string body;
  bool ok;
  std::string latest;
  bool outdated;
  std::string error_part;
};

TEST_F(ReleaseCheck, ComparesTheTagWithTheInstalledEngine) {
  const std::vector<ReleaseCase> cases = {
      {"1.2.3", STABLE_API, 200, R"({"tag_name": "1.2.3"})", true, "1.2.3", false, ""},
      {"1.2.3", STABLE_API, 200, R"({"tag_name": " 1.2.10 "})", true, "1.2.10", true, ""},
      {"1.2.3", STABLE_API, 200, R"({"tag_name": "v1.2.3.1"})", true, "v1.2.3.1", true, ""},
      {"1.2.4", STABLE_API, 200, R"({"tag_name": "1.2.3"})", true, "1.2.3", false, ""},
      {"1.2.3.4", NIGHTLY_API, 200, R"({"tag_name": "1.2.4.1"})", true, "1.2.4.1", true, ""},
      {"", STABLE_API, 200, R"({"tag_name": "9.9.9"})", true, "9.9.9", false, ""},
      {"1.2.3", STABLE_API, 500, R"({"tag_name": "9.9.9"})", false, "", false, "500"},
      {"1.2.3", STABLE_API, 404, "{}", false, "", false, "404"},
      {"1.2.3", STABLE_API, 200, "<html>rate limited</html>", false, "", false, "parse"},
      {"1.2.3", STABLE_API, 200, R"({"tag_name": ""})", false, "", false, "최신 버전 정보를 읽지 못했습니다."},
      {"1.2.3", STABLE_API, 200, R"({"tag_name": null})", false, "", false, "최신 버전 정보를 읽지 못했습니다."},
      {"1.2.3", STABLE_API, 200, R"(["tag_name"])", false, "", false, "최신 버전 정보를 읽지 못했습니다."},
  };
  for (const ReleaseCase& c : cases) {
    SCOPED_TRACE(c.installed + " " + c.body);
    fs::remove(engine_in(folders().user_bin));
    if (!c.installed.empty()) write_fake_engine(engine_in(folders().user_bin), c.installed, "");
    // The engine was just swapped, so both its cached version and the last check's result have to
    // go before the next case.
    maint()._clear_tool_cache();
    maint()._reset_update_info();
    world.reset_routes();
    // Only the expected path gets a route, so a check that asked the other release list would get
    // a 404 and fail the case.
    world.route(c.asked, json_reply(c.body, c.status));

    const Json info = check_and_wait();
    EXPECT_EQ(world.hits(c.asked), 1);
    // A failed check counts as done too: "checked" is true whether or not a tag was read.
    EXPECT_EQ(info["checked"], true);
    EXPECT_EQ(info["checking"], false);
    EXPECT_EQ(info["latest"], c.latest);
    EXPECT_EQ(info["outdated"], c.outdated);
    if (c.ok) {
      EXPECT_EQ(info["error"], "");
    } else {
      EXPECT_NE(info["error"].get<std::string>().find(c.error_part), std::string::npos) << info["error"];
    }
  }
}

TEST_F(ReleaseCheck, SendsTheHeadersAndKeepsTheLastTagAfterAFailure) {
  write_fake_engine(engine_in(folders().user_bin), "1.0", "");
  world.route(STABLE_API, json_reply(R"({"tag_name": "2.0"})"));
  // Runs without force because the record is fresh and no check has ended yet.
  Json info = check_and_wait(false);
  EXPECT_EQ(info, Json::parse(R"({"checked":true,"latest":"2.0","outdated":true,"checking":false,"error":""})"));
  const httplib::Headers headers = world.last_headers(STABLE_API);
  EXPECT_EQ(headers.find("User-Agent")->second, std::string("dabori/") + DABORI_VERSION);
  EXPECT_EQ(headers.find("Accept")->second, "application/vnd.github+json");

  maint().check_engine_update(false);  // ended: no new check without force
  settle();
  EXPECT_EQ(world.hits(STABLE_API), 1);

  // Replacing the route leaves its hit count alone, so the count goes on from 1 to 2.
  world.route(STABLE_API, json_reply("{}", 503));
  info = check_and_wait(true);
  EXPECT_EQ(world.hits(STABLE_API), 2);
  // The failure fills "error" but leaves the tag and the verdict of the earlier check in place.
  EXPECT_EQ(info["latest"], "2.0");
  EXPECT_EQ(info["outdated"], true);
  EXPECT_NE(info["error"], "");

  maint().check_engine_update(false);  // a failed check is not repeated by itself
  settle();
  EXPECT_EQ(world.hits(STABLE_API), 2);
}

TEST_F(ReleaseCheck, ServerOfAnotherAuthorityIsRefused) {
  world.route(STABLE_API, json_reply(R"({"tag_name": "2.0"})"));
  world.distrust_server(true);
  const Json info = check_and_wait();
  // Trust is restored before the expectations, since the world is shared with later tests. The
  // check has ended by then, because check_and_wait() settles first.
  world.distrust_server(false);
  EXPECT_EQ(world.hits(STABLE_API), 0);
  EXPECT_EQ(info["latest"], "");
  // The server never saw the request: the handshake failed. Its wording is the TLS library's.
  EXPECT_NE(info["error"], "");
}

// One check at a time: a forced call and a task's end during a check start no second one,
// and the running check fills the record that the task's end emptied.
TEST_F(ReleaseCheck, OneCheckAtATime) {
  write_fake_engine(engine_in(folders().user_bin), "1.0", "");
  // Kept beyond the test: the server's thread may still be returning from its wait when the
  // test ends, and the reply over the socket is no synchronisation the race detector sees.
  static std::mutex mutex;
  static std::condition_variable cv;
  static bool release;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // The flag is static, so a repeated run in the same process would otherwise start with it
    // already set.
    release = false;
  }
  // Captures nothing from the test's stack: the names it uses are static, so the handler may
  // outlive the test body.
  world.route(STABLE_API, [&](const httplib::Request&, httplib::Response& response) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
    response.set_content(R"({"tag_name": "1.5"})", "application/json");
  });
  maint().check_engine_update(false);
  EXPECT_EQ(maint().update_info()["checking"], true) << "a reply right after the call shows the check";
  // Once the request has reached the server, the check is certain to be under way, and the handler
  // holds it there for the calls that follow.
  ASSERT_TRUE(wait_for([&] { return world.hits(STABLE_API) == 1; }));
  maint().check_engine_update(true);
  // The task's end empties the record, yet "checking" stays true, because the held check is still
  // running.
  maint()._maint_done("done");
  Json info = maint().update_info();
  EXPECT_EQ(info["checking"], true);
  EXPECT_EQ(info["checked"], false);
  EXPECT_EQ(info["latest"], "");
  {
    std::lock_guard<std::mutex> guard(mutex);
    release = true;
  }
  cv.notify_all();
  settle();
  info = maint().update_info();
  EXPECT_EQ(info["latest"], "1.5");
  EXPECT_EQ(info["checked"], true);
  // Still one request after the forced call and the task's end: neither was queued to run later.
  EXPECT_EQ(world.hits(STABLE_API), 1);
}

}  // namespace
}  // namespace dabori::test
