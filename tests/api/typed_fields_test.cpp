// Every value an endpoint reads, sent with the wrong type: refused with 400 and a Korean
// message that names the field, before anything is saved, queued, run or shown.
#include <string>

#include "api_fixture.h"

namespace dabori::test {

namespace {

const std::string URLS = "주소 목록(urls)은 글(문자열)의 목록이어야 합니다.";
const std::string URL = "주소(url)는 글(문자열)이어야 합니다.";
const std::string ID = "항목 식별자(id)는 글(문자열)이어야 합니다.";
const std::string MODE = "받을 방식(mode)은 글(문자열)이어야 합니다.";
const std::string QUALITY = "화질(quality)은 글(문자열)이나 숫자여야 합니다.";
const std::string OPENAFTER = "받기가 끝나면 저장 폴더 열기(openafter)는 참 또는 거짓이어야 합니다.";
const std::string CONCURRENCY = "동시에 받을 개수(concurrency)는 숫자여야 합니다.";
const std::string AUTO_UPDATE = "자동 업데이트(auto_update)는 참 또는 거짓이어야 합니다.";
const std::string RESUME = "멈춘 작업 이어 받기(resume_unfinished)는 참 또는 거짓이어야 합니다.";
const std::string AUDIO_FORMAT = "소리 형식(audio_format)은 글(문자열)이어야 합니다.";
const std::string NOTICE = "받기가 모두 끝나면 알리기(batch_notice)는 참 또는 거짓이어야 합니다.";
const std::string ENGINE_SELF_UPDATE = "엔진이 낡았으면 스스로 업데이트(engine_self_update)는 참 또는 거짓이어야 합니다.";
const std::string FROM = "불러올 첫 항목 번호(from)는 숫자여야 합니다.";
const std::string ITEMS = "받을 재생목록 항목(playlist_items)은 글(문자열)이어야 합니다.";
const std::string COOKIES = "쿠키를 가져올 브라우저(cookies)는 글(문자열)이어야 합니다.";
const std::string OVERWRITE = "덮어쓰기(overwrite)는 참 또는 거짓이어야 합니다.";
const std::string DW = "창 너비 변화(dw)는 숫자여야 합니다.";
const std::string DH = "창 높이 변화(dh)는 숫자여야 합니다.";
const std::string INITIAL = "처음 보일 폴더(initial)는 글(문자열)이어야 합니다.";
const std::string PATH = "열 경로(path)는 글(문자열)이어야 합니다.";
const std::string SEARCH = "찾을 말(search)은 글(문자열)이어야 합니다.";
const std::string OUTCOME = "결과 구분(outcome)은 글(문자열)이어야 합니다.";
const std::string CURSOR = "다음 쪽 표시(cursor)는 글(문자열)이어야 합니다.";
const std::string LIMIT = "한 쪽에 보일 개수(limit)는 숫자여야 합니다.";

// A request that is sound but for the one field the case sets.
Json download(const char* key, const Json& value) {
  Json body{{"urls", Json::array({"https://v.test/a"})}, {"mode", "subs"}};
  body[key] = value;
  return body;
}

Json only(const char* key, const Json& value) { return Json{{key, value}}; }

}  // namespace

TEST_F(ApiTest, AWrongTypedFieldIsRefusedByItsKoreanName) {
  const struct {
    const char* path;
    Json body;
    std::string error;
  } cases[] = {
      {"/api/download", download("urls", "https://v.test/a"), URLS},
      {"/api/download", download("urls", Json::array({Json::array({"https://v.test/a"})})), URLS},
      {"/api/download", download("mode", 1), MODE},
      {"/api/download", download("quality", Json::array({"best"})), QUALITY},
      {"/api/download", download("openafter", "yes"), OPENAFTER},
      {"/api/download", download("concurrency", "3"), CONCURRENCY},
      {"/api/download", download("auto_update", 1), AUTO_UPDATE},
      {"/api/download", download("cookies", true), COOKIES},
      {"/api/download", download("audio_format", 3), AUDIO_FORMAT},
      {"/api/download", download("overwrite", "true"), OVERWRITE},
      {"/api/download", download("playlist_items", 3), ITEMS},
      {"/api/config", only("mode", false), MODE},
      {"/api/config", only("quality", true), QUALITY},
      {"/api/config", only("audio_format", Json::array({"mp3"})), AUDIO_FORMAT},
      {"/api/config", only("openafter", 1), OPENAFTER},
      {"/api/config", only("concurrency", "many"), CONCURRENCY},
      {"/api/config", only("concurrency", Json::array({2})), CONCURRENCY},
      {"/api/config", only("auto_update", "false"), AUTO_UPDATE},
      {"/api/config", only("cookies", Json::object()), COOKIES},
      {"/api/config", only("overwrite", 0), OVERWRITE},
      {"/api/config", only("resume_unfinished", "yes"), RESUME},
      {"/api/config", only("batch_notice", 1), NOTICE},
      {"/api/config", only("engine_self_update", 1), ENGINE_SELF_UPDATE},
      {"/api/info", Json{{"url", "https://v.test/a"}, {"from", "101"}}, FROM},
      {"/api/info", only("url", 5), URL},
      {"/api/info", only("url", Json::array({"https://v.test/a"})), URL},
      {"/api/info", Json{{"url", "https://v.test/a"}, {"cookies", 1}}, COOKIES},
      {"/api/subtext", only("id", 5), ID},
      {"/api/cancel", only("id", Json::array({"1"})), ID},
      {"/api/remove", only("id", true), ID},
      {"/api/resume", only("id", 7), ID},
      {"/api/history", only("search", 5), SEARCH},
      {"/api/history", only("outcome", Json::array({"done"})), OUTCOME},
      {"/api/history", only("cursor", 1), CURSOR},
      {"/api/history", only("limit", "50"), LIMIT},
      {"/api/history/remove", only("id", 1), ID},
      {"/api/history/again", only("id", Json::object()), ID},
      {"/api/fit", only("dw", "wide"), DW},
      {"/api/fit", only("dh", Json{{"h", 1}}), DH},
      {"/api/pick", only("initial", 5), INITIAL},
      {"/api/open", only("path", Json::array({"/tmp"})), PATH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body.dump());
    const Answer reply = post(c.path, c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", c.error}}));
  }
  EXPECT_TRUE(saved_settings().is_null()) << saved_settings();
  EXPECT_TRUE(engine_runs().empty());
  EXPECT_TRUE(jobs().empty());
}

// What the page sends, and null for an absent value whatever the field's type.
TEST_F(ApiTest, ThePagesValuesAndNullAreAccepted) {
  const Json shown{{"outdir", to_utf8(home.root / from_utf8("받은 영상"))}, {"mode", "video_subs"}, {"quality", 720},
                   {"openafter", false}, {"concurrency", 2}, {"auto_update", true}, {"resume_unfinished", false},
                   {"audio_format", "mp3"}, {"batch_notice", false}, {"engine_self_update", false}};
  EXPECT_EQ(post("/api/config", shown).body, (Json{{"ok", true}, {"config", shown}}));
  EXPECT_EQ(post("/api/config", {{"quality", "best"}}).body["config"]["quality"], "best");

  const Answer queued = post("/api/download", {{"urls", Json::array({"https://v.test/subs"})}, {"mode", "subs"},
                                               {"cookies", nullptr}, {"overwrite", nullptr}});
  ASSERT_EQ(queued.status, 200) << queued.text;
  EXPECT_EQ(post("/api/cancel", {{"id", nullptr}}).body, (Json{{"ok", true}}));
  EXPECT_EQ(post("/api/subtext", {{"id", nullptr}}).status, 404);
}

}  // namespace dabori::test
