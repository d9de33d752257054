/*
 * Reads values out of a JSON request body and refuses bad ones with a message in Korean. The
 * readers go through checked, which looks up the key's expected type in FIELDS and hands a
 * mismatch to refuse_field, so the type rule and the wording come from the same table row. The
 * check functions add rules on content, such as control characters, length and absolute paths.
 * They report by throwing, so a caller has to run them before it saves or starts anything.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "app/web/endpoints.h"
#include "base/failure.h"
#include "base/utf8.h"

namespace dabori::endpoints {

namespace {

// The kinds are strict: a flag has to be true or false, so 1 or "true" is refused, and true does
// not pass as a number.
enum class Want { text, texts, number, text_or_number, flag };

// Every request value an endpoint reads, by the name the page shows for it. A folder is
// not here: any "outdir" that is no text counts as absent.
struct Field {
  std::string_view key;
  std::string_view name;
  Want want;
};
// A key missing here goes unnoticed until a request carries a value for it; then field_of throws.
// The readers take the type from here, while size_change uses the rows of "dw" and "dh" only to
// word its refusal.
constexpr std::array FIELDS = {
    Field{"urls", "주소 목록", Want::texts},
    Field{"url", "주소", Want::text},
    Field{"id", "항목 식별자", Want::text},
    Field{"mode", "받을 방식", Want::text},
    Field{"quality", "화질", Want::text_or_number},  // "best" or a height
    Field{"openafter", "받기가 끝나면 저장 폴더 열기", Want::flag},
    Field{"concurrency", "동시에 받을 개수", Want::number},
    Field{"auto_update", "자동 업데이트", Want::flag},
    Field{"resume_unfinished", "멈춘 작업 이어 받기", Want::flag},
    Field{"audio_format", "소리 형식", Want::text},
    Field{"batch_notice", "받기가 모두 끝나면 알리기", Want::flag},
    Field{"engine_self_update", "엔진이 낡았으면 스스로 업데이트", Want::flag},
    Field{"cookies", "쿠키를 가져올 브라우저", Want::text},
    Field{"overwrite", "덮어쓰기", Want::flag},
    Field{"dw", "창 너비 변화", Want::number},
    Field{"dh", "창 높이 변화", Want::number},
    Field{"initial", "처음 보일 폴더", Want::text},
    Field{"path", "열 경로", Want::text},
    Field{"search", "찾을 말", Want::text},
    Field{"outcome", "결과 구분", Want::text},
    Field{"cursor", "다음 쪽 표시", Want::text},
    Field{"limit", "한 쪽에 보일 개수", Want::number},
    Field{"from", "불러올 첫 항목 번호", Want::number},
    Field{"playlist_items", "받을 재생목록 항목", Want::text},
};

const Field& field_of(std::string_view key) {
  const auto it = std::find_if(FIELDS.begin(), FIELDS.end(), [key](const Field& f) { return f.key == key; });
  // A std::logic_error rather than a Failure, since the gap is in the table and not in the
  // request.
  if (it == FIELDS.end()) throw std::logic_error("a request value without a name: " + std::string(key));
  return *it;
}

// The Korean topic particle depends on the last sound of the word before it: "화질" ends in a
// consonant and takes "은", "주소" ends in a vowel and takes "는".
std::string_view topic_marker(std::string_view word) { return ends_in_final_consonant(word) ? "은" : "는"; }

std::string_view wanted_text(Want want) {
  switch (want) {
    case Want::text: return "글(문자열)이어야 합니다.";
    case Want::texts: return "글(문자열)의 목록이어야 합니다.";
    case Want::number: return "숫자여야 합니다.";
    case Want::text_or_number: return "글(문자열)이나 숫자여야 합니다.";
    case Want::flag: return "참 또는 거짓이어야 합니다.";
  }
  return {};
}

bool has_type(const Json& value, Want want) {
  switch (want) {
    case Want::text: return value.is_string();
    case Want::texts:
      // An empty list passes; one element that is no text, null included, refuses the whole list.
      return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
    case Want::number: return value.is_number();
    case Want::text_or_number: return value.is_string() || value.is_number();
    case Want::flag: return value.is_boolean();
  }
  return false;
}

// The value of a field the request carries, checked for its type; null when absent or null.
const Json& checked(const Json& body, std::string_view key) {
  // Static because a reference to it is returned. The other return refers into body, so body must
  // outlive the result.
  static const Json absent;
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return absent;
  if (!has_type(*it, field_of(key).want)) refuse_field(key);
  return *it;
}

}  // namespace

Reply ok_reply(const Json& fields) {
  Json body{{"ok", true}};
  for (const auto& [key, value] : fields.items()) body[key] = value;
  return Reply{200, std::move(body)};
}

void refuse_field(std::string_view key) {
  const Field& field = field_of(key);
  std::string message(field.name);
  message += "(" + std::string(field.key) + ")";
  // The particle follows the Korean name, not the key in parentheses: "quality" gives
  // "화질(quality)은 글(문자열)이나 숫자여야 합니다."
  message += topic_marker(field.name);
  message += " ";
  message += wanted_text(field.want);
  throw Failure(message, Failure::Kind::bad_request);
}

std::string text_or_empty(const Json& body, const char* key) {
  const Json& value = checked(body, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::vector<std::string> texts_or_none(const Json& body, const char* key) {
  const Json& value = checked(body, key);
  return value.is_array() ? value.get<std::vector<std::string>>() : std::vector<std::string>();
}

const Json& number_or_null(const Json& body, const char* key) { return checked(body, key); }

std::string job_id(const Json& body) { return text_or_empty(body, "id"); }

void check_link(const std::string& link) {
  if (has_control_char(link)) throw Failure(BAD_LINK, Failure::Kind::bad_request);
  // Counted in code points, not bytes: 4096 Hangul syllables take 12288 bytes in UTF-8 and still
  // pass.
  if (code_points(link) > MAX_LINK_CHARS) throw Failure(LINK_TOO_LONG, Failure::Kind::bad_request);
}

void check_path(const std::string& path, const char* bad, const char* relative) {
  if (has_control_char(path)) throw Failure(bad, Failure::Kind::bad_request);
  if (!path.empty() && !from_utf8(path).is_absolute()) throw Failure(relative, Failure::Kind::bad_request);
}

void check_settings(const Json& body) {
  const Json saved_keys = DEFAULT_CONFIG();
  for (const auto& [key, value] : saved_keys.items()) {
    // "outdir" has no row in FIELDS, so checked would end in the std::logic_error of field_of for
    // any value but null.
    if (key != "outdir") checked(body, key);
  }
  for (const std::string& key : EXTRA_KEYS) checked(body, key);
  if (const auto it = body.find("outdir"); it != body.end() && it->is_string()) {
    check_path(it->get_ref<const std::string&>(), BAD_FOLDER, RELATIVE_FOLDER);
  }
  if (has_control_char(text_or_empty(body, "cookies"))) throw Failure(BAD_BROWSER, Failure::Kind::bad_request);
}

}  // namespace dabori::endpoints
