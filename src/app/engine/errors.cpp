// Korean wording of the engine's failures, and which failures deserve one more run.
#include <algorithm>

#include "app/engine/detail.h"
#include "app/engine/engine.h"

namespace dabori {

namespace {

using Words = std::vector<std::string_view>;

// A rule holds when, for every group of all_of, the text holds one of the group's words, and
// no word of none_of's groups; one that needs the engine behind holds only for a run whose
// engine is known to be behind. A sound-only run may read it otherwise, and otherwise again
// without ffmpeg.
struct Wording {
  std::vector<Words> all_of;
  std::string_view explanation;
  std::string_view for_sound = {};
  std::string_view for_sound_without_ffmpeg = {};
  std::vector<Words> none_of = {};
  bool needs_engine_behind = false;
};

constexpr std::string_view LOGIN_CHECK =
    "유튜브가 로그인 확인을 요구합니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요.";

constexpr std::string_view NO_JS_RUNTIME =
    "유튜브 영상을 받는 데 필요한 JS 엔진(Deno)이 없습니다.\n→ 화면 오른쪽 위 [JS 엔진 설치]를 누른 뒤 다시 시도해 주세요.";

constexpr std::string_view ENGINE_TOO_OLD =
    "엔진(yt-dlp)이 유튜브의 최근 변경을 따라가지 못했습니다.\n→ [엔진 업데이트 후 재시도]를 눌러 주세요.";

// A connection that failed: the engine may add its bug-report request to that too, which
// no update mends.
const Words OFFLINE = {"urlopen error", "getaddrinfo", "timed out"};
const Words NO_SERVER = {"connection refused", "name or service not known", "name resolution",
                         "nodename nor servname", "failed to resolve"};

// What the newest engines report when a missing runtime cost them YouTube's formats; other
// sites need no runtime.
const Words LOST_TO_NO_RUNTIME = {"requested format is not available", "no video formats found",
                                  "only images are available"};
const Words YOUTUBE_EXTRACTORS = {"[youtube]", "[youtube:"};

const std::vector<Wording> WORDINGS = {
    // Without a runtime the newest engines lose most YouTube formats and then report them as
    // missing, which the quality rule further down would blame on the chosen quality.
    {{{"no supported javascript runtime", "ensure you have a supported javascript runtime"}}, NO_JS_RUNTIME},
    // Left out by the command line's own filter: a live stream, or a premiere to come.
    {{{"does not pass filter"}},
     "라이브 방송 중이거나 아직 시작하지 않은 예정 방송(프리미어)이라 받지 않았습니다.\n→ 방송이 끝나고 다시 보기가 올라온 뒤 다시 받아 주세요."},
    {{{"this live event will begin", "premieres in", "premiere will begin"}},
     "아직 시작하지 않은 예정 방송(프리미어)입니다.\n→ 방송이 끝난 뒤 다시 받아 주세요."},
    {{{"not made this video available in your country", "not available in your country",
       "blocked it in your country"}},
     "올린 사람이 이 나라(지역)에서는 볼 수 없게 막아 둔 영상입니다.\n→ 받을 수 없는 영상이니 다른 영상을 골라 주세요."},
    {{{"drm protected", "drm-protected", "protected by drm"}},
     "저작권 보호(DRM)가 걸린 영상이라 받을 수 없습니다.\n→ 보호가 걸리지 않은 다른 영상을 골라 주세요."},
    {{{"the playlist does not exist"}},
     "재생목록을 찾을 수 없습니다(지워졌거나 비공개).\n→ 링크가 맞는지, 재생목록이 공개돼 있는지 확인해 주세요."},
    // Chrome on Windows now locks its cookies beyond what the engine can open.
    {{{"dpapi"}},
     "브라우저가 잠가 둔 로그인 정보를 풀지 못했습니다(DPAPI).\n→ [로그인 상태로 다시 시도]에서 Firefox를 골라 주세요."},
    {{{"keyring", "secretstorage", "secret service", "kwallet"}},
     "브라우저의 로그인 정보가 잠긴 키링(암호 보관함)에 있어 읽지 못했습니다.\n→ 데스크톱의 키링을 잠금 해제한 뒤 다시 시도해 주세요."},
    {{{"sign in to confirm", "not a bot"}}, LOGIN_CHECK},
    {{{"cookies"}, {"required"}}, LOGIN_CHECK},
    {{{"private video"}},
     "비공개 영상입니다. 볼 수 있는 계정으로 로그인돼 있다면 [로그인 상태로 다시 시도]를 눌러 주세요."},
    {{{"age"}, {"restrict"}}, "연령 제한 영상입니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요."},
    {{{"members-only", "join this channel"}},
     "멤버십 전용 영상입니다.\n→ 멤버 계정으로 로그인한 상태에서 [로그인 상태로 다시 시도]를 눌러 주세요."},
    {{{"could not copy", "failed to decrypt", "could not find", "permission"}, {"cookie", "browser"}},
     "브라우저에서 로그인 정보를 읽지 못했습니다.\n→ 브라우저를 완전히 종료한 뒤 다시 시도해 주세요."},
    // A rate limit met while fetching subtitles, then any other: together one rule, so the
    // second catches every 429 that the first leaves.
    {{{"429", "too many requests"}, {"subtitle"}},
     "자막을 받는 중 유튜브가 요청을 막았습니다(429). 영상 자체는 문제가 없으니, '영상만'으로 받거나 몇 분 뒤 다시 시도하세요."},
    {{{"429", "too many requests"}}, "요청이 많아 유튜브가 잠시 막았습니다. 몇 분 뒤 다시 시도하세요."},
    {{{"403"}, {"forbidden"}},
     "유튜브가 전송을 거부했습니다(403). 유튜브 규격 변경이 원인인 경우가 대부분입니다.\n→ [엔진 업데이트 후 재시도]를 눌러 주세요."},
    {{{"no space left", "disk full", "공간"}}, "디스크 공간이 부족합니다. 저장 폴더의 여유 공간을 확인하세요."},
    {{{"video unavailable", "removed"}}, "재생할 수 없는 영상입니다(삭제·비공개·지역 제한)."},
    {{{"ffmpeg", "postprocessing"}},
     "영상·음성을 합치는 중 오류가 났습니다(ffmpeg).\n→ 화면 오른쪽 위 ffmpeg 표시가 '없음'이면 [복구 설치]를 누른 뒤 다시 시도해 주세요.",
     "소리를 바꾸거나 정보를 넣는 중 오류가 났습니다(ffmpeg).\n→ 화면 오른쪽 위 ffmpeg 표시가 '없음'이면 [복구 설치]를 누른 뒤 다시 시도해 주세요."},
    {{{"unsupported url", "is not a valid url"}},
     "지원하지 않는 주소입니다. 유튜브 영상·재생목록 링크가 맞는지 확인하세요."},
    // The site changed and the engine has not caught up: its own "report this, update me"
    // texts, and formats it lost while a newer engine is known.
    {{{"unable to extract", "confirm you are on the latest version", "please report this issue",
       "nsig extraction failed", "signature extraction failed", "some formats may be missing"}},
     ENGINE_TOO_OLD, {}, {}, {OFFLINE, NO_SERVER}},
    {{{"requested format is not available"}}, ENGINE_TOO_OLD, {}, {}, {}, true},
    // A sound-only run takes any sound where ffmpeg can convert it; without ffmpeg, only AAC.
    {{{"requested format is not available"}}, "고른 화질이 이 영상에 없습니다. 화질을 '최고 화질'로 바꿔 보세요.",
     "이 영상에서 받을 수 있는 소리를 찾지 못했습니다.\n→ '영상'으로 받아 보세요.",
     "이 영상에는 그대로 저장할 AAC 소리가 없어 M4A로 바꿔야 하는데, 바꿀 ffmpeg를 찾지 못했습니다.\n→ 화면 오른쪽 위 "
     "ffmpeg 옆의 [복구 설치]를 누른 뒤 다시 받아 주세요."},
    {{OFFLINE}, "인터넷 연결이 불안정합니다. 연결을 확인하고 다시 시도하세요."},
    // Common failures that none of the rules above words.
    {{{"http error 404", "http error 410"}},
     "영상이나 페이지를 찾을 수 없습니다(지워졌거나 잘못된 주소).\n→ 링크가 맞는지 확인해 주세요."},
    {{NO_SERVER},
     "서버에 연결하지 못했습니다.\n→ 인터넷 연결을 확인한 뒤 다시 시도해 주세요."},
    {{{"there are no subtitles"}},
     "이 영상에는 받을 수 있는 한국어·영어 자막이 없습니다.\n→ '영상만'으로 받거나 자막이 있는 영상을 골라 주세요."},
    {{{"file name too long", "filename too long", "filename or extension is too long"}},
     "파일 이름이 너무 깁니다.\n→ 저장 폴더를 더 짧은 경로의 폴더로 바꿔 주세요."},
    // The engine's own file errors only: a program that cannot start is denied too.
    {{{"[errno 13]", "[errno 30]", "[winerror 5]"}},
     "저장 폴더에 파일을 쓸 수 없습니다(권한 없음 또는 읽기 전용).\n→ 다른 저장 폴더를 골라 주세요."},
    {{{"unable to obtain version info"}},
     "엔진의 새 버전 정보를 받지 못했습니다.\n→ 인터넷 연결을 확인한 뒤 다시 시도해 주세요."},
};

// Said before the engine's own text when no rule knows it.
constexpr std::string_view UNWORDED_FAILURE =
    "받지 못했습니다. [다시 받기]로 한 번 더 해 보시고, 그래도 안 되면 위쪽의 [엔진 업데이트]를 눌러 주세요.";

const Words NOT_TRANSIENT = {"sign in", "private video", "members-only", "age",
                             "unavailable", "429", "not a bot"};
const Words TRANSIENT = {"0xc0000142", "ffmpeg", "ffprobe", "postprocessing",
                         "unable to obtain file audio codec", "exit code", "error opening output"};

constexpr std::size_t RETRY_LOG_LINES = 12;

// The words with which the wordings above name a control, and the control's name.
struct Remedy {
  std::string_view name;
  Words words;  // any of them names the control
};
// "folder": the folder in the form, which 다시 받기 then uses instead of the job's own.
const Remedy REMEDIES[] = {
    {"login", {"[로그인 상태로 다시 시도]"}},
    {"engine_update", {"[엔진 업데이트 후 재시도]"}},
    {"ffmpeg", {"[복구 설치]"}},
    {"deno", {"[JS 엔진 설치]"}},
    {"best_quality", {"'최고 화질'"}},
    {"folder", {"다른 폴더를 선택해 주세요", "다른 저장 폴더를 골라 주세요", "더 짧은 경로의 폴더로 바꿔 주세요"}},
};

bool holds_any(const std::string& text, const Words& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return text.find(word) != std::string::npos; });
}

bool holds(const Wording& rule, const std::string& lower, const RunFacts& facts) {
  if (rule.needs_engine_behind && !facts.engine_behind) return false;
  return std::all_of(rule.all_of.begin(), rule.all_of.end(), [&](const Words& group) { return holds_any(lower, group); }) &&
         std::none_of(rule.none_of.begin(), rule.none_of.end(), [&](const Words& group) { return holds_any(lower, group); });
}

// Formats lost to a missing runtime, which no rule words as well: the quality rule would
// blame the chosen quality.
bool lost_to_no_runtime(const std::string& lower, const RunFacts& facts) {
  return !facts.js_runtime_found && holds_any(lower, YOUTUBE_EXTRACTORS) && holds_any(lower, LOST_TO_NO_RUNTIME);
}

// The first rule that holds; none when no rule does.
const Wording* rule_for(const std::string& lower, const RunFacts& facts) {
  const auto rule = std::find_if(WORDINGS.begin(), WORDINGS.end(), [&](const Wording& r) { return holds(r, lower, facts); });
  return rule == WORDINGS.end() ? nullptr : &*rule;
}

std::string_view explanation_for(const Wording& rule, const RunFacts& facts) {
  if (!facts.wants.audio || facts.wants.video) return rule.explanation;
  if (!facts.ffmpeg_found && !rule.for_sound_without_ffmpeg.empty()) return rule.for_sound_without_ffmpeg;
  return rule.for_sound.empty() ? rule.explanation : rule.for_sound;
}

}  // namespace

std::string explain_failure(std::string_view text, const RunFacts& facts) {
  std::string worded = humanize_error(text, facts);
  if (worded != text) return worded;
  if (text.empty()) return std::string(UNWORDED_FAILURE);
  return std::string(UNWORDED_FAILURE) + "\n\n" + std::string(text);
}

std::string humanize_error(std::string_view text, const RunFacts& facts) {
  const std::string lower = ascii_lower(text);
  if (lost_to_no_runtime(lower, facts)) return std::string(NO_JS_RUNTIME) + "\n\n" + std::string(text);
  const Wording* rule = rule_for(lower, facts);
  if (!rule) return std::string(text);
  return std::string(explanation_for(*rule, facts)) + "\n\n" + std::string(text);
}

bool engine_too_old(std::string_view text, const RunFacts& facts) {
  const std::string lower = ascii_lower(text);
  const Wording* rule = lost_to_no_runtime(lower, facts) ? nullptr : rule_for(lower, facts);
  return rule && rule->explanation == ENGINE_TOO_OLD;
}

std::vector<std::string_view> remedies_named(std::string_view text) {
  std::vector<std::string_view> names;
  for (const Remedy& remedy : REMEDIES) {
    const bool named = std::any_of(remedy.words.begin(), remedy.words.end(),
                                   [&](std::string_view words) { return text.find(words) != std::string_view::npos; });
    if (named) names.push_back(remedy.name);
  }
  return names;
}

bool transient_tool_failure(const Job& job) {
  const JobFields fields = job.read();
  const std::string text =
      ascii_lower(fields.error + ' ' + engine_detail::join_last(fields.log, RETRY_LOG_LINES, " "));
  return !holds_any(text, NOT_TRANSIENT) && holds_any(text, TRANSIENT);
}

}  // namespace dabori
