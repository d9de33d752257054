/*
 * Checks how an engine's error text becomes advice in Korean. humanize_error goes through ordered
 * rules, puts the explanation of the first match before the unchanged text, and takes facts about
 * the run, such as whether a JS runtime or ffmpeg was found, where the text alone is ambiguous.
 * remedies_named reads the finished wording to tell which buttons to offer, so wording and buttons
 * must change together. explain_failure adds a general explanation where no rule matches, and
 * transient_tool_failure judges a job by its error and latest log lines.
 */
#include "engine_fixture.h"

namespace dabori::test {
namespace {

// The expected wordings are written out here in full, so changing one in the program means
// changing it here too. Several name a button in square brackets, which remedies_named has to
// find.
const std::string LOGIN = "유튜브가 로그인 확인을 요구합니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요.";
const std::string PRIVATE =
    "비공개 영상입니다. 볼 수 있는 계정으로 로그인돼 있다면 [로그인 상태로 다시 시도]를 눌러 주세요.";
const std::string AGE = "연령 제한 영상입니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요.";
const std::string MEMBERS =
    "멤버십 전용 영상입니다.\n→ 멤버 계정으로 로그인한 상태에서 [로그인 상태로 다시 시도]를 눌러 주세요.";
const std::string BROWSER =
    "브라우저에서 로그인 정보를 읽지 못했습니다.\n→ 브라우저를 완전히 종료한 뒤 다시 시도해 주세요.";
// A separate wording for subtitles, because the video itself can still be received when only they
// are refused.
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

// The page builds a failure's buttons from these names alone, so every wording that names
// a control must give its name.
TEST(HumanizeError, WordingsNameTheirControls) {
  using Names = std::vector<std::string_view>;
  // Each row goes from an engine text through its explanation to the buttons. An empty list is an
  // expected result too: a 429 asks for patience, and a text without a rule names no control.
  const struct {
    std::string engine_text;
    Names remedies;
  } cases[] = {
      {"Sign in to confirm you're not a bot", {"login"}},
      {"HTTP Error 403: Forbidden", {"engine_update"}},
      {"ERROR: Postprocessing: ffmpeg exited with code 1", {"ffmpeg"}},
      {"ERROR: Requested format is not available", {"best_quality"}},
      {"No supported JavaScript runtime could be found", {"deno"}},
      {"ERROR: unable to open for writing: [Errno 13] Permission denied", {"folder"}},
      {"ERROR: unable to open for writing: [Errno 36] File name too long", {"folder"}},
      {"HTTP Error 429: Too Many Requests", {}},
      {"plain failure", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(remedies_named(humanize_error(c.engine_text)), c.remedies) << c.engine_text;
  // An error and a warning together: each control once, in the page's order.
  EXPECT_EQ(remedies_named(FORMAT + "\n" + LOGIN + "\n" + LOGIN), (Names{"login", "best_quality"}));
  // The program's own refusal of a folder it cannot make names the folder too.
  EXPECT_EQ(remedies_named("저장 폴더를 만들 수 없습니다. 다른 폴더를 선택해 주세요.\n\nNot a directory"), Names{"folder"});
}

TEST(HumanizeError, FirstMatchingRuleWordsTheText) {
  // Many rows match more than one rule and so fix the order. "PRIVATE VIDEO. ffmpeg" is worded as
  // private, not as an ffmpeg error, and a 429 that mentions subtitles gets the subtitle wording
  // before the general one. Letter case does not count. Some words need company: "permission
  // denied" matches beside "browser" but not alone, and "HTTP Error 403" needs its "Forbidden".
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
    // Without a rule the text comes back as it was; otherwise the explanation, a blank line and
    // the text.
    const std::string expected = c.explanation.empty() ? c.text : c.explanation + "\n\n" + c.text;
    EXPECT_EQ(humanize_error(c.text), expected) << c.text;
  }
}

// The engine's own texts for common failures, as both tested engines write them.
TEST(HumanizeError, CommonFailuresThatTheFirstRulesLeave) {
  const std::string JS = "유튜브 영상을 받는 데 필요한 JS 엔진(Deno)이 없습니다.\n→ 화면 오른쪽 위 [JS 엔진 설치]를 누른 뒤 다시 시도해 주세요.";
  const std::string NOT_FOUND = "영상이나 페이지를 찾을 수 없습니다(지워졌거나 잘못된 주소).\n→ 링크가 맞는지 확인해 주세요.";
  const std::string NO_SERVER = "서버에 연결하지 못했습니다.\n→ 인터넷 연결을 확인한 뒤 다시 시도해 주세요.";
  const std::string NO_SUBS =
      "이 영상에는 받을 수 있는 한국어·영어 자막이 없습니다.\n→ '영상만'으로 받거나 자막이 있는 영상을 골라 주세요.";
  const std::string LONG_NAME = "파일 이름이 너무 깁니다.\n→ 저장 폴더를 더 짧은 경로의 폴더로 바꿔 주세요.";
  const std::string NO_WRITE = "저장 폴더에 파일을 쓸 수 없습니다(권한 없음 또는 읽기 전용).\n→ 다른 저장 폴더를 골라 주세요.";
  const std::string NO_VERSION_INFO = "엔진의 새 버전 정보를 받지 못했습니다.\n→ 인터넷 연결을 확인한 뒤 다시 시도해 주세요.";
  // The first two rows hold a second error, a lost format and a private video, and the absent
  // runtime is worded before both. "Unable to download webpage" is decided by what follows it: 404
  // or 410 means not found, a refused connection or unknown name means no server. Permission
  // denied blames the folder beside "unable to open for writing" and the browser beside "browser".
  const struct {
    std::string text, explanation;
  } cases[] = {
      {"WARNING: [youtube] No supported JavaScript runtime could be found. Only deno is enabled by default\n"
       "ERROR: [youtube] x: Requested format is not available. Use --list-formats",
       JS},
      {"WARNING: [youtube] n challenge solving failed: Some formats may be missing. Ensure you have a supported "
       "JavaScript runtime and challenge solver script distribution installed.\nERROR: Private video",
       JS},
      {"ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404: Not Found>)",
       NOT_FOUND},
      {"ERROR: [generic] x: Unable to download webpage: HTTP Error 410: Gone", NOT_FOUND},
      {"ERROR: [generic] Unable to download webpage: [Errno 111] Connection refused (caused by "
       "TransportError('[Errno 111] Connection refused'))",
       NO_SERVER},
      {"ERROR: [generic] x: Unable to download webpage: HTTPConnection(host='example.invalid', port=80): Failed to "
       "resolve 'example.invalid' ([Errno -2] Name or service not known)",
       NO_SERVER},
      {"Unable to download webpage: [Errno -3] Temporary failure in name resolution", NO_SERVER},
      {"[info] There are no subtitles for the requested languages", NO_SUBS},
      {"ERROR: unable to open for writing: [Errno 36] File name too long: '가나다.mp4.part'", LONG_NAME},
      {"ERROR: unable to open for writing: [WinError 206] The filename or extension is too long", LONG_NAME},
      {"ERROR: unable to open for writing: [Errno 13] Permission denied: '/srv/x.mp4.part'", NO_WRITE},
      {"ERROR: unable to open for writing: [Errno 30] Read-only file system: '/mnt/x.mp4.part'", NO_WRITE},
      {"ERROR: unable to create directory [WinError 5] Access is denied: 'D:\\x'", NO_WRITE},
      {"ERROR: Unable to obtain version info (HTTPSConnection(host='127.0.0.1', port=9): Failed to "
       "establish a new connection); Please try again later",
       NO_VERSION_INFO},
      // The older rules still come first for what they match.
      {"ERROR: Unable to obtain version info (<urlopen error [Errno 111] Connection refused>)", NETWORK},
      {"HTTP Error 404: Private video", PRIVATE},
      {"[Errno 13] Permission denied: the browser's cookie store", BROWSER},
  };
  for (const auto& c : cases) EXPECT_EQ(humanize_error(c.text), c.explanation + "\n\n" + c.text) << c.text;
  // An engine that cannot start is denied too, but that is no folder's fault.
  EXPECT_EQ(humanize_error("시스템 오류: Permission denied"), "시스템 오류: Permission denied");
}

// The command line silences the engine's warning about a missing runtime, so the caller's
// knowledge of it decides what a lost-formats failure means.
TEST(HumanizeError, LostFormatsWithoutARuntimeAreBlamedOnTheRuntime) {
  const std::string JS = "유튜브 영상을 받는 데 필요한 JS 엔진(Deno)이 없습니다.\n→ 화면 오른쪽 위 [JS 엔진 설치]를 누른 뒤 다시 시도해 주세요.";
  const std::string FORMAT = "고른 화질이 이 영상에 없습니다. 화질을 '최고 화질'로 바꿔 보세요.";
  // Three ways in which the engine reports that it found nothing to download. Each one starts with
  // [youtube], which is what ties it to the runtime.
  const std::string lost[] = {"ERROR: [youtube] x: Requested format is not available. Use --list-formats",
                              "ERROR: [youtube] x: No video formats found!",
                              "ERROR: [youtube] x: Only images are available for download"};
  for (const std::string& text : lost) EXPECT_EQ(humanize_error(text, {.js_runtime_found = false}), JS + "\n\n" + text) << text;
  const std::string format = lost[0];
  // With a runtime present the same text keeps its plain meaning, a quality that the video does
  // not have.
  EXPECT_EQ(humanize_error(format, {.js_runtime_found = true}), FORMAT + "\n\n" + format);
  // An error that has its own cause is not blamed on the runtime, even when there is none.
  EXPECT_EQ(humanize_error("ERROR: Private video", {.js_runtime_found = false}), PRIVATE + "\n\nERROR: Private video");
  // Other sites need no runtime.
  const std::string elsewhere = "ERROR: [generic] x: Requested format is not available. Use --list-formats";
  // The same message and the same fact, but from another extractor: the tag in brackets decides.
  EXPECT_EQ(humanize_error(elsewhere, {.js_runtime_found = false}), FORMAT + "\n\n" + elsewhere);
}

// The engine's own words for a site it can no longer read, and formats it lost while a
// newer engine is known: one wording, whose control is the engine update.
TEST(HumanizeError, AnEngineTooOldForTheSiteIsWordedSo) {
  const std::string TOO_OLD =
      "엔진(yt-dlp)이 유튜브의 최근 변경을 따라가지 못했습니다.\n→ [엔진 업데이트 후 재시도]를 눌러 주세요.";
  const std::string LOST = "ERROR: [youtube] x: Requested format is not available. Use --list-formats";
  // The engine's request to report an issue or to use the latest version counts as too old without
  // further facts. A lost format does so only when a newer engine is known: LOST gives the format
  // wording with default facts, the update wording with engine_behind, and the runtime wording
  // when the runtime is absent as well. Connection errors and private videos win over the request
  // to report that the engine adds to them.
  const struct {
    std::string text;
    RunFacts facts;
    std::string explanation;  // "" for no rule
  } cases[] = {
      {"ERROR: [youtube] abcdefghijk: Unable to extract initial player response; please report this issue on "
       "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. Confirm you are "
       "on the latest version using yt-dlp -U",
       {}, TOO_OLD},
      {"Confirm you are on the latest version using yt-dlp -U", {}, TOO_OLD},
      {"ERROR: x: please report this issue on https://github.com/yt-dlp/yt-dlp/issues", {}, TOO_OLD},
      {"WARNING: [youtube] x: nsig extraction failed: You may experience throttling", {}, TOO_OLD},
      {"WARNING: [youtube] x: Signature extraction failed: Some formats may be missing", {}, TOO_OLD},
      {"WARNING: [youtube] x: Some formats may be missing", {}, TOO_OLD},
      {LOST, {.engine_behind = true}, TOO_OLD},
      {LOST, {}, FORMAT},
      // The runtime comes first: without one, formats are lost whatever the engine's age.
      {LOST, {.js_runtime_found = false, .engine_behind = true},
       "유튜브 영상을 받는 데 필요한 JS 엔진(Deno)이 없습니다.\n→ 화면 오른쪽 위 [JS 엔진 설치]를 누른 뒤 다시 시도해 주세요."},
      // A connection that failed is no update's to mend, whatever the engine adds to it.
      {"ERROR: [youtube] x: Unable to download API page: <urlopen error [Errno 111] Connection refused>; please "
       "report this issue on https://github.com/yt-dlp/yt-dlp/issues",
       {}, NETWORK},
      {"ERROR: [youtube] x: Unable to extract data: Read timed out. Confirm you are on the latest version", {},
       NETWORK},
      {"ERROR: [youtube] x: Private video. Sign in if you've been granted access; please report this issue", {},
       PRIVATE},
      {"Unable to download webpage", {}, ""},
  };
  for (const auto& c : cases) {
    const std::string expected = c.explanation.empty() ? c.text : c.explanation + "\n\n" + c.text;
    EXPECT_EQ(humanize_error(c.text, c.facts), expected) << c.text;
    // The two functions must agree in each row: engine_too_old is true exactly where the update
    // wording is given, so it is false for the row that has engine_behind set but lacks a runtime.
    EXPECT_EQ(engine_too_old(c.text, c.facts), c.explanation == TOO_OLD) << c.text;
  }
  EXPECT_EQ(remedies_named(humanize_error(LOST, {.engine_behind = true})), std::vector<std::string_view>{"engine_update"});
}

// A sound-only run is never capped and converts any sound only with ffmpeg: the engine's
// "format not available" and ffmpeg failures mean something else for it.
TEST(HumanizeError, SoundOnlyRunsReadFormatAndFfmpegFailuresAsTheirSounds) {
  const std::string NO_SOUND = "이 영상에서 받을 수 있는 소리를 찾지 못했습니다.\n→ '영상'으로 받아 보세요.";
  const std::string NO_AAC =
      "이 영상에는 그대로 저장할 AAC 소리가 없어 M4A로 바꿔야 하는데, 바꿀 ffmpeg를 찾지 못했습니다.\n→ 화면 오른쪽 위 "
      "ffmpeg 옆의 [복구 설치]를 누른 뒤 다시 받아 주세요.";
  const std::string CONVERSION =
      "소리를 바꾸거나 정보를 넣는 중 오류가 났습니다(ffmpeg).\n→ 화면 오른쪽 위 ffmpeg 표시가 '없음'이면 [복구 설치]를 "
      "누른 뒤 다시 시도해 주세요.";
  const std::string JS = "유튜브 영상을 받는 데 필요한 JS 엔진(Deno)이 없습니다.\n→ 화면 오른쪽 위 [JS 엔진 설치]를 누른 뒤 다시 시도해 주세요.";
  // The two format errors differ in their extractor alone, so the rows can show that an absent
  // runtime matters for the second and not for the first.
  const std::string format = "ERROR: [html5] x: Requested format is not available. Use --list-formats";
  const std::string youtube = "ERROR: [youtube] x: Requested format is not available. Use --list-formats";
  const std::string ffmpeg = "ERROR: Postprocessing: audio conversion failed: ffmpeg exited with code 1";
  // Sound without video. A run that wants both keeps the ordinary wordings, as one of the rows
  // shows.
  const ModeWants sound{.audio = true};
  // For a run that wants video, an absent ffmpeg does not change the format wording. For sound
  // alone it does: without ffmpeg the sound may exist in a form that cannot be converted, so the
  // repair is offered, while with ffmpeg there is no sound to be had and no button helps. On
  // YouTube an absent runtime still comes before both.
  const struct {
    std::string text;
    RunFacts facts;
    std::string explanation;
    std::vector<std::string_view> remedies;
  } cases[] = {
      {format, {}, FORMAT, {"best_quality"}},
      {format, {.ffmpeg_found = false}, FORMAT, {"best_quality"}},
      {format, {.wants = sound}, NO_SOUND, {}},
      {format, {.ffmpeg_found = false, .wants = sound}, NO_AAC, {"ffmpeg"}},
      {format, {.js_runtime_found = false, .ffmpeg_found = false, .wants = sound}, NO_AAC, {"ffmpeg"}},
      {youtube, {.js_runtime_found = false, .ffmpeg_found = false, .wants = sound}, JS, {"deno"}},
      {ffmpeg, {}, FFMPEG, {"ffmpeg"}},
      {ffmpeg, {.wants = sound}, CONVERSION, {"ffmpeg"}},
      {ffmpeg, {.wants = {.video = true, .audio = true}}, FFMPEG, {"ffmpeg"}},
      {"ERROR: Private video", {.ffmpeg_found = false, .wants = sound}, PRIVATE, {"login"}},
  };
  for (const auto& c : cases) {
    const std::string worded = humanize_error(c.text, c.facts);
    EXPECT_EQ(worded, c.explanation + "\n\n" + c.text) << c.text;
    // Checked beside the wording, since a changed sentence could lose its button without any other
    // sign.
    EXPECT_EQ(remedies_named(worded), c.remedies) << c.text;
  }
}

// The warning of a partial result names what is missing with the particle its last word takes.
TEST(NotReceived, TakesTheParticleOfItsLastWord) {
  // Korean marks the object with 을 after a consonant and 를 after a vowel. 영상 and 자막 end in a
  // consonant, 소리 in a vowel. In a list only the last word counts, so 자막, 소리 takes 를.
  const struct {
    std::vector<std::string> kinds;
    std::string text;
  } cases[] = {
      {{"영상"}, "영상을 받지 못했습니다."},
      {{"자막"}, "자막을 받지 못했습니다."},
      {{"소리"}, "소리를 받지 못했습니다."},
      {{"영상", "자막"}, "영상, 자막을 받지 못했습니다."},
      {{"자막", "소리"}, "자막, 소리를 받지 못했습니다."},
  };
  for (const auto& c : cases) EXPECT_EQ(not_received(c.kinds), c.text);
}

// Each of these has a next step of its own, never the generic one.
TEST(HumanizeError, FailuresThatNoRetryMendsSayWhatToDo) {
  const std::string LIVE =
      "라이브 방송 중이거나 아직 시작하지 않은 예정 방송(프리미어)이라 받지 않았습니다.\n→ 방송이 끝나고 다시 보기가 올라온 뒤 다시 받아 주세요.";
  const std::string PREMIERE = "아직 시작하지 않은 예정 방송(프리미어)입니다.\n→ 방송이 끝난 뒤 다시 받아 주세요.";
  const std::string REGION =
      "올린 사람이 이 나라(지역)에서는 볼 수 없게 막아 둔 영상입니다.\n→ 받을 수 없는 영상이니 다른 영상을 골라 주세요.";
  const std::string DRM = "저작권 보호(DRM)가 걸린 영상이라 받을 수 없습니다.\n→ 보호가 걸리지 않은 다른 영상을 골라 주세요.";
  const std::string PLAYLIST =
      "재생목록을 찾을 수 없습니다(지워졌거나 비공개).\n→ 링크가 맞는지, 재생목록이 공개돼 있는지 확인해 주세요.";
  const std::string DPAPI =
      "브라우저가 잠가 둔 로그인 정보를 풀지 못했습니다(DPAPI).\n→ [로그인 상태로 다시 시도]에서 Firefox를 골라 주세요.";
  const std::string KEYRING =
      "브라우저의 로그인 정보가 잠긴 키링(암호 보관함)에 있어 읽지 못했습니다.\n→ 데스크톱의 키링을 잠금 해제한 뒤 다시 시도해 주세요.";
  // The first row is what the engine prints when the live filter from the command line turns a
  // video away, so the two belong together. "Video unavailable" followed by the note about the
  // country must give the region wording and not the general one, which puts that rule earlier.
  // The DPAPI and keyring rows show that a locked store is told apart from a browser that merely
  // has to be closed.
  const struct {
    std::string text, explanation;
  } cases[] = {
      {"[download] 지금 라이브 방송 does not pass filter (!is_live & live_status!=?is_upcoming), skipping ..", LIVE},
      {"ERROR: [youtube] abc: This live event will begin in 3 hours.", PREMIERE},
      {"ERROR: [youtube] abc: Premieres in 2 days", PREMIERE},
      {"ERROR: [youtube] abc: The uploader has not made this video available in your country", REGION},
      {"ERROR: [youtube] abc: Video unavailable. The uploader has not made this video available in your country", REGION},
      {"ERROR: [generic] abc: This video is DRM protected", DRM},
      {"ERROR: [youtube:tab] PLx: The playlist does not exist", PLAYLIST},
      {"ERROR: Failed to decrypt with DPAPI. See https://github.com/yt-dlp/yt-dlp/issues/10927", DPAPI},
      {"ERROR: failed to read from keyring", KEYRING},
      {"WARNING: SecretStorage not available; cannot decrypt cookies", KEYRING},
  };
  for (const auto& c : cases) EXPECT_EQ(humanize_error(c.text), c.explanation + "\n\n" + c.text) << c.text;
}

// What no rule knows still leads with the program's own words; the engine's follow.
TEST(ExplainFailure, UnknownTextsFollowAKoreanExplanation) {
  const std::string UNWORDED =
      "받지 못했습니다. [다시 받기]로 한 번 더 해 보시고, 그래도 안 되면 위쪽의 [엔진 업데이트]를 눌러 주세요.";
  // No rule knows this text, so the general explanation leads. humanize_error would have returned
  // it bare.
  EXPECT_EQ(explain_failure("[generic] 한글 제목: something odd"), UNWORDED + "\n\n[generic] 한글 제목: something odd");
  // With no text from the engine the explanation stands alone, without the blank line that would
  // otherwise follow.
  EXPECT_EQ(explain_failure(""), UNWORDED);
  // A text that a rule knows gets the same result as from humanize_error, without the general
  // explanation.
  EXPECT_EQ(explain_failure("ERROR: Private video"), PRIVATE + "\n\nERROR: Private video");
}

TEST(HumanizeError, GivenTextFollowsUnchanged) {
  // Leading spaces, the carriage return, the control character and the last newline must all
  // survive: the text is searched for a match, but it is not trimmed or cleaned on its way out.
  const std::string text = "  ERROR: Private Video\r\n\x1f한글 \n";
  EXPECT_EQ(humanize_error(text), PRIVATE + "\n\n" + text);
}

class TransientFailure : public EngineTest {
 protected:
  // Sets the error and the log on a job that was not run, so each case controls exactly what the
  // decision can see.
  bool transient(const std::string& error, std::vector<std::string> log) {
    const auto job = make_job({});
    job->update([&](JobFields& d) {
      d.error = error;
      d.log.assign(log.begin(), log.end());
    });
    return transient_tool_failure(*job);
  }
  // Puts one telling line ahead of n_after neutral ones. With 11 after it the line is the twelfth
  // from the end, with 12 it is the thirteenth.
  static std::vector<std::string> lines_then(std::string last_but, int n_after) {
    std::vector<std::string> log = {last_but};
    for (int i = 0; i < n_after; ++i) log.push_back("[download] line " + std::to_string(i));
    return log;
  }
};

TEST_F(TransientFailure, KeywordsInErrorAndLastTwelveLogLines) {
  // Nothing to go on means not transient.
  EXPECT_FALSE(transient("", {}));
  EXPECT_TRUE(transient("ffmpeg exited with code 1", {}));
  EXPECT_TRUE(transient("Postprocessing: Error opening output files", {}));
  EXPECT_TRUE(transient("process failed: 0xC0000142", {}));
  EXPECT_TRUE(transient("Unable to obtain file audio codec", {}));
  // The 429 is the twelfth line from the end and still counts. A cause that a retry cannot mend
  // outweighs the ffmpeg keyword, wherever of the two places it stands.
  EXPECT_FALSE(transient("ffmpeg failed", lines_then("HTTP Error 429", 11)));
  EXPECT_FALSE(transient("ffmpeg failed", {"Sign in to confirm"}));
  EXPECT_FALSE(transient("FFmpeg: Video unavailable", {}));
  EXPECT_FALSE(transient("ffmpeg failed", {"see the message above"})) << "\"message\" holds \"age\"";
  // A keyword in the log is enough even when the error is empty. The next check moves the same
  // line one place further back, where it no longer counts.
  EXPECT_TRUE(transient("", lines_then("ERROR: ffprobe not found", 11)));
  EXPECT_FALSE(transient("", lines_then("ERROR: ffprobe not found", 12)));
  // The same 429 as above, now one line too old to speak against a retry.
  EXPECT_TRUE(transient("ffmpeg", lines_then("HTTP Error 429", 12)));
  EXPECT_FALSE(transient("a video of this title", {})) << "no inclusion keyword";
}

}  // namespace
}  // namespace dabori::test
