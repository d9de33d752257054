// Tool status, the release check, the maintenance tasks and the media probe, over HTTP.
#include <string>
#include <vector>

#include "api_fixture.h"
#include "app/engine/engine.h"
#include "app/maint/maint.h"

namespace dabori::test {

namespace {

constexpr const char* EMPTY_LINK = "주소가 비어 있습니다.";
constexpr const char* LIVE_REFUSAL = "라이브 방송(또는 예정된 프리미어)입니다. 방송이 끝난 뒤 받아 주세요.";
// Compared with whole bodies, so a reply with one more key than this fails.
const Json OK = Json{{"ok", true}};

// Keeps the record's own order. The lists below are not alphabetical, so comparing with them
// checks the order of the keys as well as their names.
std::vector<std::string> keys_of(const Json& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  return keys;
}

const std::vector<std::string> TOOL_KEYS = {"ytdlp",     "ytdlp_version", "ytdlp_path", "ffmpeg",   "ffmpeg_path",
                                            "deno",      "deno_version",  "deno_path",  "app_version", "app_name",
                                            "started",   "ffmpeg_advice",
                                            "update"};
const std::vector<std::string> UPDATE_KEYS = {"checked", "latest", "outdated", "checking", "error"};
const std::vector<std::string> MAINT_KEYS = {"busy", "what", "percent", "message", "error", "cancellable", "canceled"};

}  // namespace

// Checks the tools reply first, then the config reply that repeats the same tool record, and last
// the release check, which ends on its own some time after the start.
TEST_F(ApiTest, ToolRecordsKeepTheirShape) {
  const Answer tools = get("/api/tools");
  ASSERT_EQ(tools.status, 200);
  EXPECT_EQ(keys_of(tools.body), (std::vector<std::string>{"ok", "tools", "maint"}));
  const Json& status = tools.body["tools"];
  EXPECT_EQ(keys_of(status), TOOL_KEYS);
  EXPECT_EQ(keys_of(status["update"]), UPDATE_KEYS);
  EXPECT_EQ(keys_of(tools.body["maint"]), MAINT_KEYS);
  EXPECT_EQ(status["ytdlp"], true);
  EXPECT_EQ(status["ytdlp_version"], ENGINE_VERSION);
  EXPECT_EQ(status["ytdlp_path"], to_utf8(home.user_bin() / YTDLP_NAME));
  EXPECT_EQ(status["app_version"], DABORI_VERSION);
  EXPECT_EQ(status["app_name"], "다보리");
  EXPECT_EQ(tools.body["maint"]["busy"], false);

  const Answer config = get("/api/config");
  ASSERT_EQ(config.status, 200);
  EXPECT_EQ(keys_of(config.body), (std::vector<std::string>{"ok", "config", "tools", "media"}));
  // The page's only copy of the media kinds, the languages' names and the modes.
  const Json& media = config.body["media"];
  EXPECT_EQ(media["video"], (Json{".avi", ".mkv", ".mov", ".mp4", ".webm"}));
  EXPECT_EQ(media["subtitles"], (Json{".ass", ".srt", ".vtt"}));
  EXPECT_EQ(media["languages"][0], (Json{{"tag", "ko"}, {"name", "한국어"}}));
  // Modes are checked by their place in the list, so a mode put in before these moves them and
  // fails the test.
  EXPECT_EQ(media["modes"][2], (Json{{"name", "subs"},
                                     {"label", "자막만"},
                                     {"wants", {{"video", false}, {"subtitles", true}, {"audio", false}}}}));
  EXPECT_EQ(media["modes"][3], (Json{{"name", "audio"},
                                     {"label", "소리만"},
                                     {"wants", {{"video", false}, {"subtitles", false}, {"audio", true}}}}));
  EXPECT_EQ(media["audio"], (Json{".m4a", ".mp3"}));
  EXPECT_EQ(media["audio_formats"],
            (Json{{{"name", "m4a"}, {"label", "M4A (원본 그대로)"}, {"file_kind", "M4A"}, {"converts", false}},
                  {{"name", "mp3"}, {"label", "MP3"}, {"file_kind", "MP3"}, {"converts", true}}}));
  // Nothing has been saved in this test's home, so the defaults must come back whole.
  EXPECT_EQ(config.body["config"], DEFAULT_CONFIG());
  EXPECT_EQ(keys_of(config.body["tools"]), TOOL_KEYS);
  // The run's start time, the same in every reply of this run.
  EXPECT_GT(status["started"].get<double>(), 1.6e9);
  EXPECT_EQ(config.body["tools"]["started"], status["started"]);

  // The release host is unreachable in tests: the check ends with a failure text.
  ASSERT_TRUE(wait_for([&] { return get("/api/tools").body["tools"]["update"]["checked"] == true; }));
  // Asked for anew, since the record read at the top may be older than the end of the check. A
  // failed check still counts as "checked"; the error text is what tells it from a successful one.
  const Json update = get("/api/tools").body["tools"]["update"];
  EXPECT_EQ(update["checking"], false);
  EXPECT_FALSE(json_text(update["error"]).empty()) << update;
  // Asking for another check is answered with a plain ok, although the one before it has just
  // failed: the reply doesn't carry the result.
  EXPECT_EQ(get("/api/check-update").body, OK);
}

// Both requests get status 200, but fit reports an error while pick succeeds with an empty path.
TEST_F(ApiTest, WithoutAWindowThereIsNothingToFitOrPick) {
  const Answer fit = post("/api/fit", Json{{"dw", 40}});
  EXPECT_EQ(fit.status, 200);
  EXPECT_EQ(fit.body, (Json{{"ok", false}, {"error", "창이 없습니다(브라우저 모드)."}}));
  const Answer pick = post("/api/pick", Json::object());
  EXPECT_EQ(pick.status, 200);
  EXPECT_EQ(pick.body, (Json{{"ok", true}, {"path", ""}}));
}

TEST_F(ApiTest, UpdateEngineTwiceRunsOneTask) {
  // The engine's "-U" waits for the gate, so the second request meets the running task.
  const Answer first = post("/api/update-engine", Json::object());
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, OK);
  // The message names the task that is running, not the one asked for, so both requests below must
  // get the very same text.
  const Json busy = {{"ok", false}, {"error", "다른 도구 작업(엔진 업데이트)이 진행 중입니다. 끝난 뒤 다시 시도해 주세요."}};
  // One task at a time holds across all kinds: installing deno is refused during an engine update
  // just as a second update is.
  for (const char* other : {"/api/update-engine", "/api/install-deno"}) {
    const Answer second = post(other, Json::object());
    EXPECT_EQ(second.status, 409) << other;
    EXPECT_EQ(second.body, busy) << other;
  }
  // The last request refused was for deno, yet the record still says "engine": a refusal leaves
  // the running task's record alone.
  const Json running = get("/api/jobs").body["maint"];
  EXPECT_EQ(running["busy"], true);
  EXPECT_EQ(running["what"], "engine");

  // Opened only after the refusals are checked. Any earlier, the update could end first and the
  // second request would start a task of its own.
  open_gate("update");
  ASSERT_TRUE(wait_for([&] { return get("/api/jobs").body["maint"]["busy"] == false; }));
  const Json ended = get("/api/tools").body["maint"];
  EXPECT_EQ(ended["message"], std::string("이미 최신입니다 (버전 ") + ENGINE_VERSION + ")");
  EXPECT_EQ(ended["error"], "");
  // Counts runs whose whole command line is "-U". A refused request that had started the engine
  // anyway would make it two.
  int updates = 0;
  for (const std::string& run : engine_runs()) updates += run == "-U";
  EXPECT_EQ(updates, 1);
}

TEST_F(ApiTest, TheRunningTaskCanBeCancelled) {
  const Json none = {{"ok", false}, {"error", "진행 중인 도구 작업이 없습니다."}};
  EXPECT_EQ(post("/api/maint/cancel", Json::object()).body, none);
  EXPECT_EQ(post("/api/update-engine", Json::object()).body, OK);
  // "-U" waits for a gate that this test never opens.
  ASSERT_TRUE(wait_for([&] {
    // Both values come from one reply and so describe the same moment. The cancel below is sent
    // only once the record itself says that it can be cancelled.
    const Json maint = get("/api/jobs").body["maint"];
    return maint["percent"] == 55 && maint["cancellable"] == true;
  }));
  const Answer cancel = post("/api/maint/cancel", Json::object());
  EXPECT_EQ(cancel.status, 200);
  EXPECT_EQ(cancel.body, OK);
  // The answer to the cancel doesn't mean that the task is over; its last record is read only when
  // busy has dropped.
  ASSERT_TRUE(wait_for([&] { return get("/api/jobs").body["maint"]["busy"] == false; }));
  const Json ended = get("/api/tools").body["maint"];
  // A cancelled task is not a failed one: the flag and the message say so, and the error stays
  // empty.
  EXPECT_EQ(ended["canceled"], true);
  EXPECT_EQ(ended["message"], "취소했습니다. 설치된 도구는 바뀌지 않았습니다.");
  EXPECT_EQ(ended["error"], "");
  // The ended task's record is still there, but it no longer counts as something to cancel.
  EXPECT_EQ(post("/api/maint/cancel", Json::object()).body, none);
}

TEST_F(ApiTest, InstallDenoRunsInTheBackground) {
  EXPECT_EQ(post("/api/install-deno", Json::object()).body, OK);
  ASSERT_TRUE(wait_for([&] {
    // An idle program also has busy false, with an empty "what". Testing both makes sure that this
    // is the deno task, and that it has ended.
    const Json maint = get("/api/jobs").body["maint"];
    return maint["what"] == "deno" && maint["busy"] == false;
  }));
  // Only the beginning is compared, so the test doesn't depend on how the failed connection is
  // worded.
  EXPECT_TRUE(json_text(get("/api/tools").body["maint"]["error"]).starts_with("JS 엔진을 내려받지 못했습니다"))
      << get("/api/tools").body;
}

TEST_F(ApiTest, InstallFfmpegRunsInTheBackgroundOrNamesThePackage) {
#ifndef _WIN32
  // The system's packages give ffmpeg here: the answer says which, and no task starts.
  const Answer declined = post("/api/install-ffmpeg", Json::object());
  // Unlike the 409 for a busy program, this refusal comes with status 200 and is told by "ok"
  // alone.
  EXPECT_EQ(declined.status, 200);
  EXPECT_EQ(declined.body, (Json{{"ok", false}, {"error", ffmpeg_advice()}}));
  EXPECT_FALSE(ffmpeg_advice().empty());
  EXPECT_EQ(get("/api/tools").body["tools"]["ffmpeg_advice"], ffmpeg_advice());
  // An ended task leaves its name in "what", as the deno test shows, so an empty one means that no
  // task has run at all.
  EXPECT_EQ(get("/api/jobs").body["maint"]["what"], "");
#else
  EXPECT_EQ(post("/api/install-ffmpeg", Json::object()).body, OK);
  // Both download sources are unreachable in tests.
  ASSERT_TRUE(wait_for([&] {
    const Json maint = get("/api/jobs").body["maint"];
    return maint["what"] == "ffmpeg" && maint["busy"] == false;
  }));
  EXPECT_TRUE(json_text(get("/api/tools").body["maint"]["error"]).starts_with("내려받기 실패")) << get("/api/tools").body;
#endif
}

// Each case is a document stored under its name and a link that ends in that name. The reply is
// compared whole, so a key too many fails as well as a wrong value.
TEST_F(ApiTest, InfoBoilsEachKindOfDocumentDown) {
  struct Case {
    const char* name;
    Json doc;  // null: the engine fails with an error line
    Json reply;
  };
  // In the video, heights 720, 1080, 1080 and null become [1080, 720]: highest first, without
  // repeats or the null, and the channel stands in for the missing uploader. In the playlist the
  // null entry is dropped, but the others keep their places, 1 and 3; the count is 2, the duration
  // 10 + 5 = 15, and the last of the first entry's thumbnails, "b", serves the whole list.
  // "was_live" passes as a video, while "is_live" and "is_upcoming" are refused.
  const Case cases[] = {
      {"video",
       {{"title", "영상"},
        {"channel", "채널"},
        {"duration", 61},
        {"thumbnail", "https://i.test/v.jpg"},
        {"live_status", "was_live"},
        {"formats", Json::array({{{"height", 720}, {"vcodec", "avc1"}},
                                 {{"height", 1080}, {"vcodec", "vp9"}},
                                 {{"height", 1080}, {"vcodec", "avc1"}},
                                 {{"height", nullptr}, {"vcodec", "none"}}})}},
       {{"ok", true},
        {"kind", "video"},
        {"title", "영상"},
        {"uploader", "채널"},
        {"count", 1},
        {"duration", 61},
        {"thumbnail", "https://i.test/v.jpg"},
        {"heights", Json::array({1080, 720})},
        {"audio", ""}}},
      {"playlist",
       {{"_type", "playlist"},
        {"title", "목록"},
        {"uploader", "올린이"},
        {"entries", Json::array({{{"duration", 10}, {"thumbnails", Json::array({{{"url", "a"}}, {{"url", "b"}}})}},
                                 nullptr,
                                 {{"duration", 5}}})}},
       {{"ok", true},
        {"kind", "playlist"},
        {"title", "목록"},
        {"uploader", "올린이"},
        {"count", 2},
        {"duration", 15},
        {"thumbnail", "b"},
        {"heights", Json::array()},
        {"entries", Json::array({{{"index", 1}, {"url", ""}, {"title", ""}, {"duration", 10}, {"thumbnail", "b"}},
                                 {{"index", 3}, {"url", ""}, {"title", ""}, {"duration", 5}, {"thumbnail", ""}}})},
        {"next", 0}}},
      {"live", {{"title", "생방송"}, {"is_live", true}}, {{"ok", false}, {"error", LIVE_REFUSAL}}},
      {"upcoming", {{"title", "예정"}, {"live_status", "is_upcoming"}}, {{"ok", false}, {"error", LIVE_REFUSAL}}},
      {"broken",
       nullptr,
       {{"ok", false}, {"error", humanize_error("ERROR: [generic] broken: Unsupported URL: https://v.test/broken")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The broken case gets no document, which is what makes the engine fail for its link.
    if (!c.doc.is_null()) write_doc(c.name, c.doc);
    const Answer reply = post("/api/info", {{"url", std::string("https://v.test/") + c.name}});
    // Also for the refused and broken links: the request itself was sound, so only "ok" in the
    // body tells them apart.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.reply);
  }
}

TEST_F(ApiTest, InfoRefusesABlankLinkWithoutRunningTheEngine) {
  // Only blanks, no url, a null url and a body that is no object all count as an empty link. A url
  // of another type, tried below, gets its own message.
  for (const char* body : {R"({"url":"  \t "})", R"({})", R"({"url":null})", "[]"}) {
    SCOPED_TRACE(body);
    const Answer reply = post_text("/api/info", body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", EMPTY_LINK}}));
  }
  const Answer malformed = post_text("/api/info", R"({"url":5})");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(malformed.body, (Json{{"ok", false}, {"error", "주소(url)는 글(문자열)이어야 합니다."}}));
  // Checked after all five requests. Probes run the engine with "-J", so no such run means that
  // each was refused before the engine was started.
  EXPECT_TRUE(runs_with("-J").empty());
}

TEST_F(ApiTest, InfoPassesCookiesOnlyWhenAsked) {
  write_doc("video", {{"title", "영상"}});
  // The blank before the link and the newline behind it must be gone from the engine's command
  // line, which is checked below.
  EXPECT_EQ(post("/api/info", {{"url", " https://v.test/video\n"}}).body["ok"], true);
  EXPECT_EQ(post("/api/info", {{"url", "https://v.test/video"}, {"cookies", "firefox"}}).body["ok"], true);
  const auto probes = runs_with("-J");
  // An assertion, since the lines below index both runs.
  ASSERT_EQ(probes.size(), 2u);
  // The "--" ends the options, so whatever follows is read as a link even if it begins with a
  // dash.
  EXPECT_TRUE(probes[0].ends_with(" -- https://v.test/video")) << probes[0];
  EXPECT_EQ(probes[0].find("--cookies-from-browser"), std::string::npos) << probes[0];
  // The cookie option has to stand before the "--"; behind it, the engine would take it for
  // another link.
  EXPECT_TRUE(probes[1].ends_with(" --cookies-from-browser firefox -- https://v.test/video")) << probes[1];
}

}  // namespace dabori::test
