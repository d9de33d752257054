// Request bodies that would cut a text short on its way to a folder or a command line,
// and folders that are no full path.
#include <string>
#include <vector>

#include "api_fixture.h"

namespace dabori::test {

namespace {

// The program's replies are compared with these texts word for word, so a new wording there needs
// the same change here.
const std::string BAD_LINK = "주소에 쓸 수 없는 문자(제어 문자)가 들어 있습니다.";
const std::string BAD_FOLDER = "폴더 경로에 쓸 수 없는 문자(제어 문자)가 들어 있습니다.";
const std::string RELATIVE_FOLDER = "저장 폴더는 전체 경로로 적어 주세요.";
const std::string BAD_BROWSER = "쿠키를 가져올 브라우저 이름에 쓸 수 없는 문자(제어 문자)가 들어 있습니다.";
const std::string BAD_PATH = "경로에 쓸 수 없는 문자(제어 문자)가 들어 있습니다.";
const std::string RELATIVE_PATH = "경로는 전체 경로로 적어 주세요.";
const std::string LINK_TOO_LONG = "주소가 너무 깁니다. 주소 하나는 4096자까지 쓸 수 있습니다.";
// Not below U+0020, but line breaks all the same to many readers.
const std::string NEL = "\u0085";
// Three bytes in UTF-8, E2 80 A8, none of them below 0x20: a check for low bytes alone would let
// it through.
const std::string LINE_SEPARATOR = "\u2028";
const std::string PARAGRAPH_SEPARATOR = "\u2029";

// Sends every bad request in turn to one running program and expects status 400 with the exact
// message; what must not have happened is checked once, after the last of them.
TEST_F(ApiTest, TextsWithControlsAreRefusedBeforeAnythingIsSavedOrMade) {
  const std::string cut = to_utf8(home.home / "x");  // what a NUL would leave of the folder
  // The length is given because a string made from the bare literal would end at the NUL and be
  // empty.
  const std::string nul("\0", 1);
  struct Case {
    std::string name;
    const char* path;
    Json body;
    std::string error;
  };
  // The tab case puts a good link before the bad one, so one bad link must refuse the whole
  // request. The shorter of the two overlong links is 15 + 4082 = 4097 characters, just one past
  // the bound of 4096.
  std::vector<Case> cases = {
      {"a NUL in a link", "/api/download", {{"urls", {"https://v.test/a" + nul + "b"}}}, BAD_LINK},
      {"a tab inside a link", "/api/download", {{"urls", {"https://v.test/ok", "https://v.test/a\tb"}}}, BAD_LINK},
      {"a NUL in the folder", "/api/download",
       {{"urls", {"https://v.test/a"}}, {"outdir", cut + nul + "/../../etc"}}, BAD_FOLDER},
      {"a relative folder", "/api/download", {{"urls", {"https://v.test/a"}}, {"outdir", "x/y"}}, RELATIVE_FOLDER},
      {"a NUL in the browser", "/api/download", {{"urls", {"https://v.test/a"}}, {"cookies", "chrome" + nul + "x"}},
       BAD_BROWSER},
      {"a control in a saved folder", "/api/config", {{"outdir", cut + "\x01"}}, BAD_FOLDER},
      {"a relative saved folder", "/api/config", {{"outdir", "."}}, RELATIVE_FOLDER},
      {"a NUL in a probed link", "/api/info", {{"url", "https://v.test/a" + nul + "b"}}, BAD_LINK},
      {"a NEL in a link", "/api/download", {{"urls", {"https://v.test/a" + NEL + "b"}}}, BAD_LINK},
      {"a line separator in a link", "/api/download", {{"urls", {"https://v.test/a" + LINE_SEPARATOR + "b"}}}, BAD_LINK},
      {"a paragraph separator in a probed link", "/api/info", {{"url", "https://v.test/" + PARAGRAPH_SEPARATOR + "b"}},
       BAD_LINK},
      {"a line separator in a saved folder", "/api/config", {{"outdir", cut + LINE_SEPARATOR}}, BAD_FOLDER},
      {"a NUL in a path to open", "/api/open", {{"path", cut + nul + "b"}}, BAD_PATH},
      {"a NEL in a path to open", "/api/open", {{"path", cut + NEL}}, BAD_PATH},
      {"a NUL in the picker's first folder", "/api/pick", {{"initial", cut + nul}}, BAD_PATH},
      {"a paragraph separator in the picker's first folder", "/api/pick", {{"initial", cut + PARAGRAPH_SEPARATOR}},
       BAD_PATH},
      {"a link past the bound", "/api/download", {{"urls", {"https://v.test/" + std::string(4082, 'a')}}},
       LINK_TOO_LONG},
      {"a probed link past the bound", "/api/info", {{"url", "https://v.test/" + std::string(5000, 'a')}},
       LINK_TOO_LONG},
  };
  // Each would be made a folder in the working directory, or read as an option.
  const std::vector<std::string> relative = {"-x", "--help", "~", "file:///etc/passwd", "x/y"};
  // Both paths that take a folder or file from the page, open and pick, must refuse each of these
  // with the same message.
  for (const std::string& path : relative) {
    cases.push_back({"open " + path, "/api/open", {{"path", path}}, RELATIVE_PATH});
    cases.push_back({"pick from " + path, "/api/pick", {{"initial", path}}, RELATIVE_PATH});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer reply = post(c.path, c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", c.error}}));
  }
  // One leftover from any of the cases shows here: a written settings file, a run of the engine, a
  // queued job or the folder whose name was cut at the NUL.
  EXPECT_TRUE(saved_settings().is_null()) << saved_settings();
  EXPECT_TRUE(engine_runs().empty());
  EXPECT_TRUE(jobs().empty());
  EXPECT_FALSE(fs::exists(cut));
  for (const std::string& path : relative) EXPECT_FALSE(fs::exists(fs::current_path() / path)) << path;
  EXPECT_FALSE(fs::exists(fs::current_path() / "file:"));
}

TEST_F(ApiTest, ALinkAtTheBoundIsQueuedAndABodyPastTheLimitSaysWhatFits) {
  // The loop below ends at 4098 bytes: 15 for the start and 1361 syllables of three bytes each.
  // That is only 1376 characters, so a bound counted in bytes would refuse this link and one
  // counted in characters takes it.
  std::string longest = "https://v.test/";
  while (longest.size() < 4096) longest += "가";  // counted in characters, not bytes
  const Answer queued = post("/api/download", {{"urls", {longest}}});
  ASSERT_EQ(queued.status, 200) << queued.text;
  EXPECT_EQ(queued.body["ids"].size(), 1u);

  // A paste of 30,000 links.
  Json links = Json::array();
  // Each link is 42 bytes, 45 with its quotes and comma, so the body is about 1.35 million bytes
  // and over the limit.
  for (int i = 0; i < 30000; ++i) links.push_back("https://www.youtube.com/watch?v=" + std::to_string(1000000000 + i));
  const Answer refused = post("/api/download", {{"urls", links}});
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, (Json{{"ok", false}, {"error", "보낸 내용이 너무 큽니다. 한 번에 1MB까지 보낼 수 있습니다 — "
                                                          "주소가 많으면 나누어 넣어 주세요."}}));
  EXPECT_EQ(jobs().size(), 1u);
}

TEST_F(ApiTest, AFolderThatIsNoTextIsTheDefaultFolder) {
  const std::string folder = to_utf8(default_outdir());
  // One value of each kind a careless page could send: a truth value, zero, a negative number, a
  // fraction and a huge number.
  for (const Json& outdir : {Json(true), Json(0), Json(-1), Json(1.5), Json(1e308)}) {
    SCOPED_TRACE(outdir.dump());
    const Answer queued = post("/api/download", {{"urls", {"https://v.test/subs"}}, {"outdir", outdir}, {"mode", "subs"}});
    ASSERT_EQ(queued.status, 200) << queued.body;
    const std::string id = queued.body["ids"][0];
    // The next round sends the same link with the same mode, and a job still under way could be
    // answered in place of a new one; waiting for the end keeps the count of five runs below.
    ASSERT_TRUE(wait_for_state(id, "done")) << job(id);
    EXPECT_EQ(job(id)["opts"]["outdir"], folder);
    // dump() gives the name such a folder would have if the value were turned into text, such as
    // "true" or "-1".
    EXPECT_FALSE(fs::exists(fs::current_path() / outdir.dump())) << "a folder in the working directory";
  }
  EXPECT_EQ(runs_with("--paths " + folder + " ").size(), 5u);
  EXPECT_EQ(saved_settings()["outdir"], folder);

  // A hand-edited file: a folder that is no text reads as the default; one that is no
  // full path, or holds a control, is never made or used.
  write_text(home.folders.config, Json{{"outdir", 0}}.dump());
  EXPECT_EQ(get("/api/config").body["config"]["outdir"], folder);
  // The second folder is the default one followed by a NUL and an x; the length 2 keeps both
  // characters.
  for (const std::string& outdir : {std::string("relative-dir"), folder + std::string("\0x", 2)}) {
    SCOPED_TRACE(outdir);
    write_text(home.folders.config, Json{{"outdir", outdir}}.dump());
    // The folder's length in the link sets the rounds apart: the first asks for plain-12.
    const Answer queued = post("/api/download", {{"urls", {"https://v.test/plain-" + std::to_string(outdir.size())}}});
    ASSERT_EQ(queued.status, 200) << queued.body;
    // The scripted engine saves nothing for a plain link, so the job ends in "error" whatever its
    // folder is; the folder itself is judged by the run log.
    ASSERT_TRUE(wait_for([&] { return job(queued.body["ids"][0])["state"] == "error"; }));
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative-dir"));
  }
  // The five runs from above and the two from the edited files: both of those also went to the
  // default folder.
  EXPECT_EQ(runs_with("--paths " + folder + " ").size(), 7u);
}

}  // namespace

}  // namespace dabori::test
