// The JSON endpoints behind the route table, and the readers of request values they share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/web/web.h"
#include "base/text.h"

namespace dabori::endpoints {

inline constexpr const char* EMPTY_LINK = "주소가 비어 있습니다.";
inline constexpr const char* BAD_LINK = "주소에 쓸 수 없는 문자(제어 문자)가 들어 있습니다.";
// Far beyond any real link; a longer one could never be handed to the engine.
inline constexpr std::size_t MAX_LINK_CHARS = 4096;
inline const std::string LINK_TOO_LONG =
    "주소가 너무 깁니다. 주소 하나는 " + std::to_string(MAX_LINK_CHARS) + "자까지 쓸 수 있습니다.";
inline constexpr const char* BAD_FOLDER = "폴더 경로에 쓸 수 없는 문자(제어 문자)가 들어 있습니다.";
inline constexpr const char* RELATIVE_FOLDER = "저장 폴더는 전체 경로로 적어 주세요.";
inline constexpr const char* BAD_PATH = "경로에 쓸 수 없는 문자(제어 문자)가 들어 있습니다.";
inline constexpr const char* RELATIVE_PATH = "경로는 전체 경로로 적어 주세요.";
inline constexpr const char* BAD_BROWSER = "쿠키를 가져올 브라우저 이름에 쓸 수 없는 문자(제어 문자)가 들어 있습니다.";

// {"ok": true} followed by the given fields, status 200.
Reply ok_reply(const Json& fields = Json::object());

// ---- request values ----
// Every value an endpoint reads has a Korean name. A value of the wrong type is refused
// with a Failure (bad_request) whose message names the field; absent and null read as
// absent.
[[noreturn]] void refuse_field(std::string_view key);
// A text value as it stands; absent gives the empty text.
std::string text_or_empty(const Json& body, const char* key);
// A list of texts; absent gives none.
std::vector<std::string> texts_or_none(const Json& body, const char* key);
// A number as it stands; absent gives null.
const Json& number_or_null(const Json& body, const char* key);
// The job id of a request. Job ids are never empty, so the empty text that stands in for
// an absent id matches no job.
std::string job_id(const Json& body);
// Refuses a link that holds a control or is longer than MAX_LINK_CHARS.
void check_link(const std::string& link);
// Refuses a path that holds a control or is not absolute (the empty text passes): a
// relative one would be made or opened in the working directory.
void check_path(const std::string& path, const char* bad, const char* relative);
// Refuses a request whose settings values have the wrong type, or whose "outdir" or
// "cookies" text no folder or browser may have, before anything is saved or made.
void check_settings(const Json& body);

// ---- jobs and settings ----
Reply jobs(AppState& app, const Query& query = {});
Reply config_get(AppState& app);
Reply config_post(AppState& app, const Json& body);
Reply download(AppState& app, const Json& body);
Reply subtext(AppState& app, const Json& body);
Reply cancel(AppState& app, const Json& body);
Reply remove(AppState& app, const Json& body);
Reply clear(AppState& app, const Json& body);

// ---- history and the held queue ----
Reply history(AppState& app, const Json& body);
Reply history_remove(AppState& app, const Json& body);
Reply history_clear(AppState& app, const Json& body);
Reply history_again(AppState& app, const Json& body);
Reply resume(AppState& app, const Json& body);

// ---- tools ----
Reply tools(AppState& app);
Reply check_update(AppState& app);
Reply info(AppState& app, const Json& body);
Reply update_engine(AppState& app, const Json& body);
Reply install_ffmpeg(AppState& app, const Json& body);
Reply install_deno(AppState& app, const Json& body);
Reply cancel_maint(AppState& app, const Json& body);

// ---- window and desktop ----
Reply fit(DesktopServices& desktop, const Json& body);
Reply pick(AppState& app, DesktopServices& desktop, const Json& body);
Reply open(AppState& app, DesktopServices& desktop, const Json& body);
Reply help(DesktopServices& desktop, const Json& body);

}  // namespace dabori::endpoints
