#include "engine_fixture.h"

namespace dabori::test {
namespace {

const std::string LOGIN = "유튜브가 로그인 확인을 요구합니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요.";
const std::string PRIVATE =
    "비공개 영상입니다. 볼 수 있는 계정으로 로그인돼 있다면 [로그인 상태로 다시 시도]를 눌러 주세요.";
const std::string AGE = "연령 제한 영상입니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요.";
const std::string MEMBERS =
    "멤버십 전용 영상입니다.\n→ 멤버 계정으로 로그인한 상태에서 [로그인 상태로 다시 시도]를 눌러 주세요.";
const std::string BROWSER =
    "브라우저에서 로그인 정보를 읽지 못했습니다.\n→ 브라우저를 완전히 종료한 뒤 다시 시도해 주세요.";
const std::string RATE_SUBS =
    "자막을 받는 중 유튜브가 요청을 막았습니다(429). 영상 자체는 문제가 없으니, '영상만'으로 받거나 몇 분 뒤 "
    "다시 시도하세요.";
const std::string RATE = "요청이 많아 유튜브가 잠시 막았습니다. 몇 분 뒤 다시 시도하세요.";
const std::string FORBIDDEN =
    "유튜브가 전송을 거부했습니다(403). 유튜브 규격 변경이 원인인 경우가 대부분입니다.\n→ [엔진 업데이트 후 "
    "재시도]를 눌러 주세요.";
const std::string DISK = "디스크 공간이 부족합니다. 저장 폴더의 여유 공간을 확인하세요.";
const std::string GONE = "재생할 수 없는 영상입니다(삭제·비공개·지역 제한).";
const std::string FFMPEG =
    "영상·음성을 합치는 중 오류가 났습니다(ffmpeg).\n→ 화면 오른쪽 위 ffmpeg 표시가 '없음'이면 [복구 설치]를 "
    "누른 뒤 다시 시도해 주세요.";
const std::string BAD_URL = "지원하지 않는 주소입니다. 유튜브 영상·재생목록 링크가 맞는지 확인하세요.";
const std::string FORMAT = "고른 화질이 이 영상에 없습니다. 화질을 '최고 화질'로 바꿔 보세요.";
const std::string NETWORK = "인터넷 연결이 불안정합니다. 연결을 확인하고 다시 시도하세요.";

TEST(HumanizeError, FirstMatchingRuleWordsTheText) {
  const struct {
    std::string text, explanation;  // "" for no rule
  } cases[] = {
      {"", ""},
      {"plain failure", ""},
      {"Sign in to confirm you're not a bot", LOGIN},
      {"this is NOT A BOT check", LOGIN},
      {"cookies are required", LOGIN},
      {"pass cookies to the engine", ""},
      {"ERROR: PRIVATE VIDEO. ffmpeg", PRIVATE},
      {"Age-restricted video", AGE},
      {"restricted to the page", AGE},  // "page" holds "age"
      {"members-only content", MEMBERS},
      {"Join this channel to get access", MEMBERS},
      {"Could not find chrome cookies database", BROWSER},
      {"Permission denied reading the Browser profile", BROWSER},
      {"Could not copy the cookie database", BROWSER},
      {"permission denied", ""},
      {"HTTP Error 429 while fetching subtitles: ffmpeg", RATE_SUBS},
      {"Too Many Requests for Subtitle", RATE_SUBS},
      {"HTTP Error 429: ffmpeg failed", RATE},
      {"HTTP Error 403: Forbidden", FORBIDDEN},
      {"HTTP Error 403", ""},
      {"[Errno 28] No space left on device", DISK},
      {"디스크 공간 부족", DISK},
      {"Video unavailable. This video has been removed", GONE},
      {"Postprocessing: Conversion failed!", FFMPEG},
      {"ffprobe and FFMPEG not found", FFMPEG},
      {"Unsupported URL: https://x", BAD_URL},
      {"'x' is not a valid URL", BAD_URL},
      {"Requested format is not available", FORMAT},
      {"<urlopen error [Errno -2]>", NETWORK},
      {"getaddrinfo failed", NETWORK},
      {"Read timed out.", NETWORK},
      {"제목 한글 오류", ""},
  };
  for (const auto& c : cases) {
    const std::string expected = c.explanation.empty() ? c.text : c.explanation + "\n\n" + c.text;
    EXPECT_EQ(humanize_error(c.text), expected) << c.text;
  }
}

TEST(HumanizeError, GivenTextFollowsUnchanged) {
  const std::string text = "  ERROR: Private Video\r\n\x1f한글 \n";
  EXPECT_EQ(humanize_error(text), PRIVATE + "\n\n" + text);
}

class TransientFailure : public EngineTest {
 protected:
  bool transient(const std::string& error, std::vector<std::string> log) {
    const auto job = make_job({});
    job->update([&](JobFields& d) {
      d.error = error;
      d.log.assign(log.begin(), log.end());
    });
    return transient_tool_failure(*job);
  }
  static std::vector<std::string> lines_then(std::string last_but, int n_after) {
    std::vector<std::string> log = {last_but};
    for (int i = 0; i < n_after; ++i) log.push_back("[download] line " + std::to_string(i));
    return log;
  }
};

TEST_F(TransientFailure, KeywordsInErrorAndLastTwelveLogLines) {
  EXPECT_FALSE(transient("", {}));
  EXPECT_TRUE(transient("ffmpeg exited with code 1", {}));
  EXPECT_TRUE(transient("Postprocessing: Error opening output files", {}));
  EXPECT_TRUE(transient("process failed: 0xC0000142", {}));
  EXPECT_TRUE(transient("Unable to obtain file audio codec", {}));
  EXPECT_FALSE(transient("ffmpeg failed", lines_then("HTTP Error 429", 11)));
  EXPECT_FALSE(transient("ffmpeg failed", {"Sign in to confirm"}));
  EXPECT_FALSE(transient("FFmpeg: Video unavailable", {}));
  EXPECT_FALSE(transient("ffmpeg failed", {"see the message above"})) << "\"message\" holds \"age\"";
  EXPECT_TRUE(transient("", lines_then("ERROR: ffprobe not found", 11)));
  EXPECT_FALSE(transient("", lines_then("ERROR: ffprobe not found", 12)));
  EXPECT_TRUE(transient("ffmpeg", lines_then("HTTP Error 429", 12)));
  EXPECT_FALSE(transient("a video of this title", {})) << "no inclusion keyword";
}

}  // namespace
}  // namespace dabori::test
