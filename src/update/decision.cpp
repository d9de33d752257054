/*
 * Decides whether an automatic update may run and words the refusal when it may not. The local
 * checks need no server reply; the reply checks judge one JSON object and finish with the attempt
 * record on disk. A check hands back a reason to stop or nullopt to go on, and the first reason
 * found wins. The notice is decided separately, from the same reply and record. Both halves can
 * write to the record, so calling them is not free of side effects.
 */
#include <algorithm>
#include <cctype>

#include "platform/platform.h"
#include "base/text.h"
#include "update/record.h"
#include "update/update.h"

namespace dabori {

namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Only a JSON false counts. A missing member, null or the string "false" does not mark the reply
// as manual.
bool marked_manual(const Json& info) {
  const auto it = info.find("auto_update_allowed");
  return it != info.end() && it->is_boolean() && !it->get<bool>();
}

std::string target_of(const Json& info) { return std::string(trim_blanks(member_text(info, "latest_version"))); }

// Test 11's side effect: the target is given up on, and the user will be told once.
std::string switch_off(Json& record, const std::string& target) {
  const std::string tries = json_text(record["tries"]);
  record["dead"] = true;
  record["notify"] = true;
  save_state(record);
  log("자동 해제 — target=" + target + " 를 " + tries + "회 시도했으나 버전이 안 올라감");
  return "같은 버전 " + tries + "회 실패 — 자동 해제";
}

// A record speaks only for its own target, so a new version does not inherit old failures. The try
// limit comes before the cooldown, so giving up is recorded even when the last attempt was moments
// ago.
std::optional<std::string> record_block_reason(const std::string& target, double now) {
  Json record = load_state();
  if (!same_text(record, "target", target)) return std::nullopt;
  if (member_set(record, "dead")) return "이 버전은 이미 실패로 확정됨(수동 설치 필요)";
  if (record.value("tries", 0LL) >= MAX_UPDATE_TRIES) return switch_off(record, target);
  // A missing ts reads as 0, the epoch, which puts the last attempt decades back.
  if (now - record.value("ts", 0.0) < UPDATE_COOLDOWN) return "직전 시도 후 쿨다운 중";
  return std::nullopt;
}

}  // namespace

// Upper-case digits are refused, so callers fold the text first. What passes can be compared
// directly with the output of hex_digest.
bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<UrlParts> split_url(std::string_view url) {
  UrlParts parts;
  std::string_view rest = url;
  // In "//host:80/" the colon follows slashes, which no scheme may contain, so the scheme stays
  // empty and the host is still found.
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos && colon > 0 &&
                                                 std::all_of(rest.begin(), rest.begin() + colon, is_scheme_char) &&
                                                 std::isalpha(static_cast<unsigned char>(rest.front()))) {
    parts.scheme = ascii_lower(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  if (!rest.starts_with("//")) return parts;
  rest.remove_prefix(2);
  const std::string_view netloc = rest.substr(0, rest.find_first_of("/?#"));
  const bool opens = netloc.find('[') != std::string_view::npos, closes = netloc.find(']') != std::string_view::npos;
  if (opens != closes) return std::nullopt;
  std::string_view host = netloc.substr(netloc.rfind('@') == std::string_view::npos ? 0 : netloc.rfind('@') + 1);
  // An IPv6 address has colons of its own, so it is cut at the brackets: [::1]:443 gives ::1.
  if (const std::size_t open = host.find('['); open != std::string_view::npos) {
    host = host.substr(open + 1);
    host = host.substr(0, host.find(']'));
  } else {
    host = host.substr(0, host.find(':'));
  }
  parts.host = ascii_lower(host);
  return parts;
}

fs::path app_dir() { return UPDATE_SITE.folders.app; }

std::optional<std::string> local_block_reason(std::optional<bool> only_instance) {
  if (env_text(AUTOUPDATE_ENV) == "1") return std::string("환경변수 ") + AUTOUPDATE_ENV + "=1 로 꺼짐";
  if (!UPDATE_SITE.installed) return "개발 실행(EXE 가 아님)";
  if (!member_set(load_config(UPDATE_SITE.folders), "auto_update")) return "설정에서 꺼짐(config.json auto_update=false)";
  // An unknown answer, nullopt, blocks just as false does.
  if (only_instance != true) return "다른 다보리가 실행 중이거나 확인 불가";
  std::error_code ec;
  // The uninstaller beside the program is the sign of an installed folder. With the error_code
  // form, a path that cannot be examined counts as absent.
  if (!fs::is_regular_file(app_dir() / "unins000.exe", ec)) return "설치관리자로 설치된 폴더가 아님(수동 설치 필요)";
  if (member_set(load_state(), "dead")) return "이 버전은 이미 실패로 확정됨(수동 설치 필요)";
  return std::nullopt;
}

// The first non-empty member wins, and its format is not judged here: a malformed sha256 is
// returned, not passed over for update_sha256.
std::string sha_of(const Json& info) {
  for (const char* key : {"sha256", "update_sha256"}) {
    const std::string hash = ascii_lower(trim_blanks(member_text(info, key)));
    if (!hash.empty()) return hash;
  }
  return "";
}

// A reply that is no object is judged as an empty one and fails the first check. The record comes
// last, so a target is switched off only after it has passed the other checks.
std::optional<std::string> server_block_reason(const Json& info, double now) {
  const Json reply = info.is_object() ? info : Json::object();
  if (!member_set(reply, "update_available")) return "서버가 업데이트 대상이 아니라고 답함";
  if (marked_manual(reply)) return "이번 회차는 수동 설치 대상 — 서버 지정";
  const std::string target = target_of(reply);
  if (target.empty()) return "서버가 대상 버전을 안 줌";
  // Equal versions stop here too: with 1.2 running and 1.2 offered, neither is lower.
  if (!ver_lt(APP_VERSION, target)) return std::string("이미 v") + APP_VERSION + " (대상 " + target + ") — 다운그레이드 금지";
  const std::string url(trim_blanks(member_text(reply, "download")));
  if (url.empty()) return "다운로드 주소 없음";
  const std::optional<UrlParts> parts = split_url(url);
  if (!parts) return "다운로드 주소를 해석할 수 없음";
  if (parts->scheme != "https") {
    return "다운로드 주소가 https 가 아님(" + (parts->scheme.empty() ? "?" : parts->scheme) + ")";
  }
  if (parts->host.empty() || parts->host != UPDATE_SITE.host) {
    return "허용되지 않은 다운로드 호스트(" + (parts->host.empty() ? "?" : parts->host) + ")";
  }
  if (!is_sha256_hex(sha_of(reply))) return "무결성 해시가 없거나 형식이 틀림 — 자동 실행 불가";
  return record_block_reason(target, now);
}

std::string manual_url(const Json& info) {
  const std::string url(trim_blanks(member_text(info, "download")));
  return url.empty() ? update_origin() + "/dl/dabori_setup.exe" : url;
}

// Call this after server_block_reason, which may have just marked the record dead; the load below
// then sees it in the same start.
std::optional<std::string> pending_notice(const Json& info) {
  const std::string target = target_of(info);
  Json record = load_state();
  const bool switched_off = member_set(record, "dead") && same_text(record, "target", target);
  const bool manual = member_set(info, "update_available") && marked_manual(info);
  if (!switched_off && !manual) return std::nullopt;
  if (target.empty() || ver_lt(target, APP_VERSION) || target == APP_VERSION) return std::nullopt;
  if (same_text(record, "seen", target)) return std::nullopt;
  // Marked before the text is shown, so a window that fails is not tried again for this target
  // once the save has worked.
  record["seen"] = target;
  save_state(record);
  std::string text = switched_off
                         ? "새 버전 v" + target + " 을(를) 두 번 받지 못해 자동 설치를 껐습니다.\n직접 받아 설치해 주세요."
                         : "새 버전 v" + target + " 이(가) 나왔습니다.\n자동 설치가 꺼져 있어 직접 받으셔야 합니다.";
  text += "\n\n받는 곳: " + manual_url(info);
  if (const std::string notice(trim_blanks(member_text(info, "notice"))); !notice.empty()) text += "\n\n" + notice;
  return text;
}

}  // namespace dabori
