// Queueing, following, cancelling and clearing jobs, and the settings, over HTTP.
#include <algorithm>
#include <string>
#include <vector>

#include "api_fixture.h"

namespace dabori::test {

namespace {

constexpr const char* EMPTY_LINK = "주소가 비어 있습니다.";
constexpr const char* NO_SUCH_JOB = "그 항목을 찾을 수 없습니다.";
constexpr const char* NO_SUB_TEXT = "복사할 자막 글이 없습니다.";

// at() throws when the reply has no "ids", so a refused request ends the test at this point rather
// than passing as an empty list.
std::vector<std::string> ids_of(const Answer& reply) {
  std::vector<std::string> ids;
  for (const Json& id : reply.body.at("ids")) ids.push_back(id.get<std::string>());
  return ids;
}

// Anything but exactly one id gives an empty string, which the callers check for before they use
// it.
std::string only_id(const Answer& reply) {
  const auto ids = ids_of(reply);
  return ids.size() == 1 ? ids.front() : std::string();
}

// A job that is not listed has a null record and counts as unfinished, so a wait for it runs to
// the deadline and fails.
bool finished(const Json& record) {
  const Json state = record.is_object() ? record["state"] : Json();
  return state == "done" || state == "error" || state == "canceled";
}

std::size_t count_state(const Json& jobs, const std::string& state) {
  return static_cast<std::size_t>(
      std::count_if(jobs.begin(), jobs.end(), [&](const Json& record) { return record["state"] == state; }));
}

// Built as a whole body, so the comparison also fails on an additional key in the reply.
Json refusal(const char* message) { return Json{{"ok", false}, {"error", message}}; }
const Json OK = Json{{"ok", true}};

}  // namespace

TEST_F(ApiTest, DownloadQueuesOneJobPerTrimmedLinkInOrder) {
  // Five entries make two jobs: the empty and the blank one are dropped, the second "a" folds into
  // the first, and "b" loses an ideographic space in front and a no-break space behind.
  const Answer reply = post("/api/download", {{"urls", Json::array({"", "  \t", "  https://v.test/a  ", "https://v.test/a",
                                                                     "\u3000https://v.test/b\u00a0"})}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto ids = ids_of(reply);
  ASSERT_EQ(ids.size(), 2u);
  const Json listed = jobs();
  ASSERT_EQ(listed.size(), 2u);
  const std::vector<std::string> urls = {"https://v.test/a", "https://v.test/b"};
  // The ids in the reply and the records in the list must both follow the order of the links.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(listed[i]["id"], ids[i]);
    EXPECT_EQ(listed[i]["url"], urls[i]);
  }
  EXPECT_NE(ids[0], ids[1]);
}

// Whatever text surrounds them, every link is one job, and every video is one job whatever
// form its link takes; a line without any link queues nothing at all.
TEST_F(ApiTest, LinksAreTakenOutOfThePastedText) {
  const std::string id = "dQw4w9WgXcQ";
  const struct {
    std::vector<std::string> lines;
    std::vector<std::string> queued;
  } cases[] = {
      {{"https://v.test/a1 https://v.test/b1"}, {"https://v.test/a1", "https://v.test/b1"}},
      {{"https://v.test/a2, https://v.test/b2"}, {"https://v.test/a2", "https://v.test/b2"}},
      {{"영상 주소: https://v.test/a3"}, {"https://v.test/a3"}},
      {{"(https://v.test/a4)을 받아 주세요.", "<https://v.test/b4>."}, {"https://v.test/a4", "https://v.test/b4"}},
      {{"https://v.test/a5https://v.test/b5"}, {"https://v.test/a5", "https://v.test/b5"}},
      {{"HTTPS://v.test/a6#t=1", "https://v.test/a6"}, {"HTTPS://v.test/a6#t=1"}},
      {{"https://www.youtube.com/watch?v=" + id + "&t=3",
        "https://youtu.be/" + id + "?si=AbC",
        "https://youtube.com/shorts/" + id,
        "https://www.youtube.com/embed/" + id + "?feature=share",
        "https://m.youtube.com/watch?feature=share&v=" + id + "&list=PL1"},
       {"https://www.youtube.com/watch?v=" + id + "&t=3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    const Answer reply = post("/api/download", {{"urls", c.lines}, {"mode", "subs"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    std::vector<std::string> urls;
    // The link is read back from the job's record, so this checks what was really queued and in
    // which order.
    for (const std::string& queued : ids_of(reply)) urls.push_back(json_text(job(queued)["url"]));
    EXPECT_EQ(urls, c.queued);
  }

  // Jobs of the cases above are still listed, so the count is compared with what it was and not
  // with zero.
  const std::size_t before = jobs().size();
  // The first line holds a good link; it must not be queued when the second line is refused.
  const Answer refused = post("/api/download", {{"urls", {"https://v.test/ok", "영상 주소를 잊었습니다"}}, {"mode", "subs"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["ok"], false);
  EXPECT_EQ(json_text(refused.body["error"]),
            "이 줄에서 영상 주소를 찾지 못했습니다: \"영상 주소를 잊었습니다\"\nhttps://로 시작하는 주소를 붙여 넣어 주세요.");
  EXPECT_EQ(jobs().size(), before);
}

// A video that is still being fetched is not queued again under another form of its link.
TEST_F(ApiTest, AVideoStillQueuedIsNotQueuedTwice) {
  // The last part of this link does two things: its 11 characters have the form of a video id, and
  // its "slow" makes the scripted engine run until it is killed, so the job is still there for the
  // next request.
  const std::string first = only_id(post("/api/download", {{"urls", {"https://youtu.be/slowAbc1234"}}, {"mode", "subs"}}));
  ASSERT_FALSE(first.empty());
  const std::string again =
      only_id(post("/api/download", {{"urls", {"https://www.youtube.com/watch?v=slowAbc1234&t=9"}}, {"mode", "subs"}}));
  EXPECT_EQ(again, first);
  // The mode belongs to what makes two jobs the same: the video and the subtitles of one link are
  // separate jobs.
  const std::string other_mode =
      only_id(post("/api/download", {{"urls", {"https://youtu.be/slowAbc1234"}}, {"mode", "video"}}));
  EXPECT_NE(other_mode, first);
  EXPECT_EQ(jobs().size(), 2u);
  post("/api/cancel", {{"id", first}});
  ASSERT_TRUE(wait_for_state(first, "canceled"));
  // Only a job that has not ended stands in the way; once it is canceled, the same request makes a
  // new one.
  const std::string after_end = only_id(post("/api/download", {{"urls", {"https://youtu.be/slowAbc1234"}}, {"mode", "subs"}}));
  EXPECT_NE(after_end, first);
  for (const Json& record : jobs()) post("/api/cancel", {{"id", record["id"]}});
}

// A choice of a playlist's items, in the engine's numbers, is for one playlist link; it is a
// job of its own even beside another choice of the same list.
TEST_F(ApiTest, AChoiceOfItemsGoesToTheEngineForOnePlaylistLink) {
  const std::string BAD = "받을 재생목록 항목은 \"1-3,7\"처럼 번호와 범위로 적어 주세요.";
  // The first six have a broken form: an empty or a threefold range, a comma at either end,
  // foreign characters, a colon for a range. The seventh is well formed but comes with two links.
  // The last is digits only, and is refused for its length with a message of its own.
  const struct {
    Json urls;
    std::string items;
    std::string error;
  } refused[] = {
      {{"https://v.test/list"}, "1--3", BAD},
      {{"https://v.test/list"}, "1-3-5", BAD},
      {{"https://v.test/list"}, ",1", BAD},
      {{"https://v.test/list"}, "1,", BAD},
      {{"https://v.test/list"}, "1; rm -rf /", BAD},
      {{"https://v.test/list"}, "1:3", BAD},
      {{"https://v.test/list", "https://v.test/other"}, "1,3", "재생목록의 항목은 재생목록 주소 하나에만 고를 수 있습니다."},
      {{"https://v.test/list"}, std::string(16001, '1'),
       "고른 항목이 너무 여기저기 흩어져 있습니다. 이어진 항목을 고르거나 두 번에 나누어 받아 주세요."},
  };
  for (const auto& c : refused) {
    // Cut to 20 characters, or a failure in the last case would print all 16001 digits.
    SCOPED_TRACE(c.items.substr(0, 20));
    const Answer reply = post("/api/download", {{"urls", c.urls}, {"playlist_items", c.items}, {"mode", "subs"}});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, refusal(c.error.c_str()));
  }
  EXPECT_TRUE(jobs().empty());

  const std::string first = only_id(post("/api/download", {{"urls", {"https://v.test/list"}}, {"playlist_items", "1-3,7"}, {"mode", "subs"}}));
  // Same link and mode as the job before, perhaps while that one is still under way; the different
  // choice alone must give it a new id.
  const std::string second = only_id(post("/api/download", {{"urls", {"https://v.test/list"}}, {"playlist_items", "9"}, {"mode", "subs"}}));
  ASSERT_FALSE(first.empty());
  EXPECT_NE(second, first);
  // The engine writes the run log, so the runs can be counted only after both jobs have ended.
  ASSERT_TRUE(wait_for([&] { return finished(job(first)) && finished(job(second)); })) << jobs();
  EXPECT_EQ(runs_with("--playlist-items 1-3,7 ").size(), 1u) << testing::PrintToString(engine_runs());
  EXPECT_EQ(runs_with("--playlist-items 9 ").size(), 1u);
  EXPECT_FALSE(saved_settings().contains("playlist_items")) << "a choice is never saved";
}

TEST_F(ApiTest, RefusedDownloadSavesAndQueuesNothing) {
  const std::string NOT_TEXTS = "주소 목록(urls)은 글(문자열)의 목록이어야 합니다.";
  struct Case {
    const char* body;
    std::string error;
  };
  // Two groups with two messages. A missing, null, empty or blank list counts as no link, and so
  // does a body that is no object or no JSON at all. A list of the wrong type, or one with a
  // single element that is no text, gets the other message, even beside a good link.
  const Case cases[] = {
      {R"({"mode":"subs"})", EMPTY_LINK},
      {R"({"urls":null,"mode":"subs"})", EMPTY_LINK},
      {R"({"urls":[],"mode":"subs"})", EMPTY_LINK},
      {R"({"urls":[""," \n "],"mode":"subs"})", EMPTY_LINK},
      {R"(["https://v.test/a"])", EMPTY_LINK},
      {"null", EMPTY_LINK},
      {"not json", EMPTY_LINK},
      {R"({"urls":"https://v.test/a","mode":"subs"})", NOT_TEXTS},
      {R"({"urls":{"0":"https://v.test/a"},"mode":"subs"})", NOT_TEXTS},
      {R"({"urls":[5],"mode":"subs"})", NOT_TEXTS},
      {R"({"urls":["https://v.test/a",7],"mode":"subs"})", NOT_TEXTS},
      {R"({"urls":["https://v.test/a",null],"mode":"subs"})", NOT_TEXTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Sent as raw text, because post() could only send well-formed JSON.
    const Answer reply = post_text("/api/download", c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, refusal(c.error.c_str()));
  }
  // An accepted download saves its mode, so a settings file here would mean that saving came
  // before the check.
  EXPECT_TRUE(saved_settings().is_null());
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(runs_with("--paths").empty());
}

TEST_F(ApiTest, SubsModeWithoutFolderKeepsTheSavedFolder) {
  const std::string folder = to_utf8(home.root / from_utf8("내 영상"));
  ASSERT_EQ(post("/api/config", {{"outdir", folder}}).status, 200);

  // The request names a mode but no folder: the mode is saved with the settings and the folder set
  // above has to stay.
  const std::string id = only_id(post("/api/download", {{"urls", Json::array({"https://v.test/plain"})}, {"mode", "subs"}}));
  ASSERT_FALSE(id.empty());

  const Json saved = saved_settings();
  EXPECT_EQ(saved["mode"], "subs");
  EXPECT_EQ(saved["outdir"], folder);
  // Quality and audio format were in neither request; the job carries them with their default
  // values.
  EXPECT_EQ(job(id)["opts"], (Json{{"mode", "subs"}, {"quality", "best"}, {"outdir", folder}, {"audio_format", "m4a"}}));
  // The reply can come before the engine has started, so the run has to be waited for.
  ASSERT_TRUE(wait_for([&] { return !runs_with("https://v.test/plain").empty(); }));
  // The folder's name holds a space. Finding it whole, with the space that ends the argument
  // behind it, shows that the path was not cut at that space.
  EXPECT_NE(runs_with("https://v.test/plain")[0].find("--paths " + folder + " "), std::string::npos);
}

TEST_F(ApiTest, CookiesReachTheEngineButNeverTheSettingsFile) {
  struct Case {
    const char* link;
    Json cookies;  // null: no "cookies" key
    bool browser_arguments;
  };
  // Only a browser's name may turn into arguments; "none", an empty text and a missing key must
  // all leave them out. Each link differs, so the search by link finds that case's own run.
  const Case cases[] = {
      {"https://v.test/cookies-firefox", "firefox", true},
      {"https://v.test/cookies-none", "none", false},
      {"https://v.test/cookies-empty", "", false},
      {"https://v.test/cookies-absent", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    Json body{{"urls", Json::array({c.link})}};
    if (!c.cookies.is_null()) body["cookies"] = c.cookies;
    ASSERT_EQ(post("/api/download", body).status, 200);
    ASSERT_TRUE(wait_for([&] { return !runs_with(c.link).empty(); }));
    const std::string run = runs_with(c.link)[0];
    EXPECT_EQ(run.find("--cookies-from-browser firefox --") != std::string::npos, c.browser_arguments) << run;
    // The check above looks for firefox alone; this one also notices the option with another
    // value, such as "--cookies-from-browser none".
    EXPECT_EQ(run.find("--cookies-from-browser") != std::string::npos, c.browser_arguments) << run;
  }
  // The settings file and the config reply are both checked, since a value could be kept out of
  // one and still show in the other.
  const Json saved = saved_settings();
  ASSERT_TRUE(saved.is_object());
  EXPECT_FALSE(saved.contains("cookies"));
  EXPECT_FALSE(get("/api/config").body["config"].contains("cookies"));
}

TEST_F(ApiTest, SubtitleDownloadRunsToItsText) {
  // The folder does not exist yet and its name is Hangul, so the path has to survive JSON, the
  // command line and the file system.
  const fs::path folder = home.root / from_utf8("자막");
  const std::string id = only_id(post(
      "/api/download", {{"urls", Json::array({"https://v.test/subs"})}, {"mode", "subs"}, {"outdir", to_utf8(folder)}}));
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait_for_state(id, "done")) << job(id);

  const Json record = job(id);
  EXPECT_EQ(record["title"], SUB_TITLE);
  long long bytes = 0;
  // Adds up the real sizes on disk, the subtitle and the text beside it, to compare with the size
  // that the record states.
  for (const Json& f : record["files"]) bytes += static_cast<long long>(fs::file_size(from_utf8(f.get<std::string>())));
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(record["size"], bytes) << "the bytes of every file saved";
  const fs::path srt = folder / from_utf8(std::string(SUB_TITLE) + ".ko.srt");
  const Json files = record["files"];
  EXPECT_NE(std::find(files.begin(), files.end(), to_utf8(srt)), files.end()) << files;
  // The scripted engine writes only the .srt file, so a .txt in the list was made by the program
  // from that subtitle.
  const auto text_file = std::find_if(files.begin(), files.end(), [](const Json& f) {
    return from_utf8(f.get<std::string>()).extension() == ".txt";
  });
  ASSERT_NE(text_file, files.end()) << files;

  const Answer rendered = post("/api/subtext", {{"id", id}});
  ASSERT_EQ(rendered.body["ok"], true) << rendered.body;
  const std::string text = rendered.body["text"];
  // One piece from each of the two cues, so a text that stops after the first cue fails.
  EXPECT_NE(text.find("가나다라"), std::string::npos);
  EXPECT_NE(text.find("마바사"), std::string::npos);

  // Hangul syllables are three bytes each in UTF-8; "chars" counts characters.
  const std::string hangul = "가나다라마바사";
  // Overwrites the text file, so the next reply can match only if the program reads the file anew
  // instead of answering with a kept text.
  write_text(from_utf8(text_file->get<std::string>()), hangul);
  const Answer copied = post("/api/subtext", {{"id", id}});
  // The text is 21 bytes long, so "chars" must be 7.
  EXPECT_EQ(copied.body, (Json{{"ok", true}, {"text", hangul}, {"chars", hangul.size() / 3}}));
}

TEST_F(ApiTest, IdsThatMatchNoJobOrAreNoTextChangeNothing) {
  const std::string id = only_id(post("/api/download", {{"urls", Json::array({"https://v.test/plain"})}}));
  ASSERT_TRUE(wait_for([&] { return finished(job(id)); }));
  const Json before = job(id);
  // A job that exists but has no subtitle is answered with status 200 and a refusal; the 404 below
  // is for ids that match no job.
  const Answer no_text = post("/api/subtext", {{"id", id}});
  EXPECT_EQ(no_text.status, 200);
  EXPECT_EQ(no_text.body, refusal(NO_SUB_TEXT));

  // A missing, null, empty or unknown id, and a body that is no object, all count as "no such
  // job". That is an error only for the subtitle text: cancel and remove answer as if the work
  // were done.
  const char* const bodies[] = {"{}", R"({"id":null})", R"({"id":""})", R"({"id":"nope"})", "[1]"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    const Answer looked_up = post_text("/api/subtext", body);
    EXPECT_EQ(looked_up.status, 404);
    EXPECT_EQ(looked_up.body, refusal(NO_SUCH_JOB));
    for (const char* path : {"/api/cancel", "/api/remove"}) {
      const Answer done = post_text(path, body);
      EXPECT_EQ(done.status, 200);
      EXPECT_EQ(done.body, OK);
    }
  }
  // An id of the wrong type is different from a missing one: all three paths refuse it with status
  // 400, cancel and remove included.
  const char* const wrong_typed[] = {R"({"id":5})", R"({"id":12.5})", R"({"id":true})", R"({"id":["x"]})",
                                     R"({"id":{"id":"x"}})"};
  for (const char* body : wrong_typed) {
    SCOPED_TRACE(body);
    for (const char* path : {"/api/subtext", "/api/cancel", "/api/remove"}) {
      const Answer refused = post_text(path, body);
      EXPECT_EQ(refused.status, 400);
      EXPECT_EQ(refused.body, refusal("항목 식별자(id)는 글(문자열)이어야 합니다."));
    }
  }
  // The one real job must still be listed with its record unchanged after all of these requests.
  EXPECT_EQ(jobs(), Json::array({before}));
}

TEST_F(ApiTest, ClearDropsFinishedJobsAndKeepsTheRunningOne) {
  const auto quick = ids_of(post("/api/download", {{"urls", Json::array({"https://v.test/q1", "https://v.test/q2"})}}));
  ASSERT_EQ(quick.size(), 2u);
  // Both must have ended before the clear, which leaves unfinished jobs in the list.
  ASSERT_TRUE(wait_for([&] { return finished(job(quick[0])) && finished(job(quick[1])); }));
  const std::string slow = only_id(post("/api/download", {{"urls", Json::array({"https://v.test/slow"})}}));
  ASSERT_TRUE(wait_for_state(slow, "running"));

  // This path takes no arguments, so even a body that is no JSON must not make it fail.
  EXPECT_EQ(post_text("/api/clear", "not looked at").body, OK);
  const Json left = jobs();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], slow);
  EXPECT_EQ(left[0]["state"], "running");

  EXPECT_EQ(post("/api/cancel", {{"id", slow}}).body, OK);
  // Cancelling is answered before the job has ended, so the test waits for the state before it
  // removes the job.
  EXPECT_TRUE(wait_for_state(slow, "canceled")) << job(slow);
  EXPECT_EQ(post("/api/remove", {{"id", slow}}).body, OK);
  EXPECT_TRUE(jobs().empty());
}

// The job list is put together from kept record texts: it must stay the compact JSON of
// what it holds, and a finished job's kept text must follow its record.
TEST_F(ApiTest, JobListIsCompactJsonThatFollowsTheJobs) {
  const std::string quick = only_id(post("/api/download", {{"urls", Json::array({"https://v.test/q1"})}}));
  ASSERT_TRUE(wait_for([&] { return finished(job(quick)); }));
  const std::string slow = only_id(post("/api/download", {{"urls", Json::array({"https://v.test/slow"})}}));
  ASSERT_TRUE(wait_for_state(slow, "running"));

  const Answer listed = get("/api/jobs");
  // Writing the parsed reply out again gives the same text only if the reply has no spare spaces
  // and Json keeps the order of the keys.
  EXPECT_EQ(listed.text, serialize_json(listed.body));
  std::vector<std::string> keys;
  for (const auto& [key, value] : listed.body.items()) keys.push_back(key);
  // The names must come in this order, which is not the alphabetical one.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "jobs", "maint", "library", "version", "full", "removed"}));
  ASSERT_EQ(listed.body["jobs"].size(), 2u);
  EXPECT_EQ(listed.body["jobs"][0]["id"], quick);
  // Asks a second time, so that a kept text of the finished job is compared with the record sent
  // before.
  EXPECT_EQ(get("/api/jobs").body["jobs"][0], listed.body["jobs"][0]);

  EXPECT_EQ(post("/api/cancel", {{"id", slow}}).body, OK);
  ASSERT_TRUE(wait_for_state(slow, "canceled"));
  // The job was running when it was last listed; its phase and speed show that the list did not go
  // on serving the older text.
  const Json canceled = job(slow);
  EXPECT_EQ(canceled["phase"], "취소됨");
  EXPECT_EQ(canceled["speed"], 0.0);
  // Two separate requests can be compared here because both jobs have ended and nothing changes
  // the list between them.
  EXPECT_EQ(get("/api/jobs").text, serialize_json(get("/api/jobs").body));
}

// A page that keeps its list asks with the version of its last reply and gets what changed
// since: the records of changed jobs and the ids of removed ones. A version of another run,
// or none, gets the whole list.
TEST_F(ApiTest, JobListSinceAVersionCarriesWhatChanged) {
  const std::string quick = only_id(post("/api/download", {{"urls", Json::array({"https://v.test/q1"})}}));
  ASSERT_TRUE(wait_for([&] { return finished(job(quick)); }));
  const std::string slow = only_id(post("/api/download", {{"urls", Json::array({"https://v.test/slow"})}}));
  ASSERT_TRUE(wait_for_state(slow, "running"));
  // A request without "since" gets the whole list, and its version is the mark that the later
  // request counts from.
  const Json all = get("/api/jobs").body;
  EXPECT_EQ(all["full"], true);
  EXPECT_EQ(all["removed"], Json::array());
  const std::string version = all["version"];
  const auto since = [&](const std::string& v) { return get("/api/jobs?since=" + v).body; };

  // One job is removed and the other changed after the noted version, so the reply must carry one
  // id under "removed" and one record under "jobs".
  EXPECT_EQ(post("/api/remove", {{"id", quick}}).body, OK);
  EXPECT_EQ(post("/api/cancel", {{"id", slow}}).body, OK);
  ASSERT_TRUE(wait_for_state(slow, "canceled"));
  const Json changed = since(version);
  EXPECT_EQ(changed["full"], false) << changed;
  EXPECT_EQ(changed["removed"], Json::array({quick}));
  ASSERT_EQ(changed["jobs"].size(), 1u);
  EXPECT_EQ(changed["jobs"][0], job(slow));
  EXPECT_NE(changed["version"], version);
  // The maintenance part is sent in full with a partial reply too.
  EXPECT_EQ(changed["maint"], all["maint"]);

  restart();
  // The version comes from the run before the restart; taking it for one of this run could hide
  // jobs from the page.
  const Json other_run = since(changed["version"].get<std::string>());
  EXPECT_EQ(other_run["full"], true) << "a version of the last run";
  EXPECT_EQ(other_run["jobs"], get("/api/jobs").body["jobs"]);
  // Starts with an encoded NUL and is no version at all: it gets the whole list, not an error.
  EXPECT_EQ(since("%00garbage")["full"], true);
}

TEST_F(ApiTest, ConcurrencyIsSavedAtOnceAndCountsFromTheNextStart) {
  const Answer saved = post("/api/config", {{"concurrency", 3}});
  EXPECT_EQ(saved.body["ok"], true);
  EXPECT_EQ(saved.body["config"]["concurrency"], 3);
  EXPECT_EQ(saved_settings()["concurrency"], 3);

  const Json three_slow{{"urls", Json::array({"https://v.test/slow1", "https://v.test/slow2", "https://v.test/slow3"})}};
  ASSERT_EQ(ids_of(post("/api/download", three_slow)).size(), 3u);
  // Three is already saved, but the running program still works with the limit it started with:
  // two of the three jobs run and the third waits.
  ASSERT_TRUE(wait_for([&] { return count_state(jobs(), "running") == 2; }));
  EXPECT_EQ(count_state(jobs(), "queued"), 1u);

  restart();
  ASSERT_EQ(ids_of(post("/api/download", three_slow)).size(), 3u);
  // The same three links after the restart: now all three run at once, because the saved number
  // was read at the start.
  EXPECT_TRUE(wait_for([&] { return count_state(jobs(), "running") == 3; })) << jobs();
}

// A hand-edited settings file may hold values of any type: they are served as they stand
// and a download still runs. A request that sends such values is refused; only a folder
// that is no text counts as absent.
TEST_F(ApiTest, SettingsOfAnyTypeInTheFileAreServedButNeverSent) {
  // Nearly every key holds a value of the wrong type; only the folder is a proper one, so that the
  // download below has a place to go.
  const Json stored{{"outdir", to_utf8(default_outdir())}, {"mode", 5},
                    {"quality", {{"h", 1}}},         {"openafter", "yes"},
                    {"concurrency", "many"},         {"auto_update", nullptr},
                    {"resume_unfinished", true},     {"audio_format", 7},
                    {"batch_notice", 3},             {"engine_self_update", "on"}};
  write_text(home.folders.config, stored.dump());
  // The file was written while the program was running, so this also shows that the settings are
  // read from it again for the reply.
  EXPECT_EQ(get("/api/config").body["config"], stored);
  const std::string id = only_id(post("/api/download", {{"urls", Json::array({"https://v.test/typed"})}}));
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(wait_for([&] { return finished(job(id)); })) << job(id);
  // The download named neither mode nor folder, and it must not replace the odd values in the file
  // with defaults.
  EXPECT_EQ(saved_settings(), stored);

  const Json patch{{"outdir", Json::array({"x"})}, {"mode", 5}, {"concurrency", "many"}};
  // The folder is wrong too but counts as absent, so the mode is the first value to be refused,
  // and the message names it.
  EXPECT_EQ(post("/api/config", patch).body, refusal("받을 방식(mode)은 글(문자열)이어야 합니다."));
  EXPECT_EQ(saved_settings(), stored);
  // Without the refused keys the request goes through: the list given as a folder is passed over,
  // auto_update turns from null to false, and each other odd value stays as it was.
  EXPECT_EQ(post("/api/config", {{"outdir", Json::array({"x"})}, {"auto_update", false}}).body,
            (Json{{"ok", true}, {"config", {{"outdir", to_utf8(default_outdir())}, {"mode", 5},
                                            {"quality", {{"h", 1}}}, {"openafter", "yes"},
                                            {"concurrency", "many"}, {"auto_update", false},
                                            {"resume_unfinished", true}, {"audio_format", 7},
                                            {"batch_notice", 3},
                                            {"engine_self_update", "on"}}}}));
  // A body that is a list changes nothing and is answered with the current settings.
  EXPECT_EQ(post_text("/api/config", "[1,2]").body["config"]["auto_update"], false);
}

// A settings value is copied while it is saved, and copying recurses once per level: a
// body of brackets nested hundreds of thousands deep must count as unreadable.
TEST_F(ApiTest, ADeeplyNestedBodyIsUnreadableAndSavesNothing) {
  // 300,000 brackets each way make about 600,000 bytes, which stays below the 1 MB limit, so the
  // body reaches the JSON reader and is not turned away for its size.
  const std::size_t depth = 300000;
  const std::string body = R"({"quality": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
  const Answer answer = post_text("/api/config", body);
  EXPECT_EQ(answer.status, 200);
  // The quality is still the default: an unreadable body counts as one that asks for no change,
  // and the status stays 200.
  EXPECT_EQ(answer.body["config"]["quality"], "best");
  EXPECT_EQ(get("/api/jobs").status, 200) << "the program is still there";
}

}  // namespace dabori::test
