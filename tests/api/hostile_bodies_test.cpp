// Request bodies that would cut a text short on its way to a folder or a command line,
// and folders that are no full path.
#include <string>
#include <vector>

#include "api_fixture.h"

namespace dabori::test {

namespace {

const std::string BAD_LINK = "주소에 쓸 수 없는 문자(제어 문자)가 들어 있습니다.";
const std::string BAD_FOLDER = "폴더 경로에 쓸 수 없는 문자(제어 문자)가 들어 있습니다.";
const std::string RELATIVE_FOLDER = "저장 폴더는 전체 경로로 적어 주세요.";
const std::string BAD_BROWSER = "쿠키를 가져올 브라우저 이름에 쓸 수 없는 문자(제어 문자)가 들어 있습니다.";

TEST_F(ApiTest, TextsWithControlsAreRefusedBeforeAnythingIsSavedOrMade) {
  const std::string cut = to_utf8(home.home / "x");  // what a NUL would leave of the folder
  const std::string nul("\0", 1);
  const struct {
    const char* name;
    const char* path;
    Json body;
    std::string error;
  } cases[] = {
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer reply = post(c.path, c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", c.error}}));
  }
  EXPECT_TRUE(saved_settings().is_null()) << saved_settings();
  EXPECT_TRUE(engine_runs().empty());
  EXPECT_TRUE(jobs().empty());
  EXPECT_FALSE(fs::exists(cut));
}

TEST_F(ApiTest, AFolderThatIsNoTextIsTheDefaultFolder) {
  const std::string folder = to_utf8(default_outdir());
  for (const Json& outdir : {Json(true), Json(0), Json(-1), Json(1.5), Json(1e308)}) {
    SCOPED_TRACE(outdir.dump());
    const Answer queued = post("/api/download", {{"urls", {"https://v.test/subs"}}, {"outdir", outdir}, {"mode", "subs"}});
    ASSERT_EQ(queued.status, 200) << queued.body;
    const std::string id = queued.body["ids"][0];
    ASSERT_TRUE(wait_for_state(id, "done")) << job(id);
    EXPECT_EQ(job(id)["opts"]["outdir"], folder);
    EXPECT_FALSE(fs::exists(fs::current_path() / outdir.dump())) << "a folder in the working directory";
  }
  EXPECT_EQ(runs_with("--paths " + folder + " ").size(), 5u);
  EXPECT_EQ(saved_settings()["outdir"], folder);

  // A hand-edited file: a folder that is no text reads as the default; one that is no
  // full path, or holds a control, is never made or used.
  write_text(home.folders.config, Json{{"outdir", 0}}.dump());
  EXPECT_EQ(get("/api/config").body["config"]["outdir"], folder);
  for (const std::string& outdir : {std::string("relative-dir"), folder + std::string("\0x", 2)}) {
    SCOPED_TRACE(outdir);
    write_text(home.folders.config, Json{{"outdir", outdir}}.dump());
    const Answer queued = post("/api/download", {{"urls", {"https://v.test/plain-" + std::to_string(outdir.size())}}});
    ASSERT_EQ(queued.status, 200) << queued.body;
    ASSERT_TRUE(wait_for([&] { return job(queued.body["ids"][0])["state"] == "error"; }));
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative-dir"));
  }
  EXPECT_EQ(runs_with("--paths " + folder + " ").size(), 7u);
}

}  // namespace

}  // namespace dabori::test
