#include "app/engine/engine.h"
#include "app/maint/maint.h"
#include "app/web/endpoints.h"

namespace dabori::endpoints {

namespace {

// The browser for the probe's cookies; absent or without a value means none, as for a
// download.
std::string cookies_of(const Json& body) {
  const auto it = body.find("cookies");
  return it != body.end() && json_truthy(*it) ? json_text(*it) : "none";
}

}  // namespace

Reply tools() {
  check_engine_update();
  Json status = tool_status_full();
  return ok_reply(Json{{"tools", std::move(status)}, {"maint", maint_record()}});
}

Reply check_update() {
  check_engine_update(true);
  return ok_reply();
}

Reply info(const Json& body) {
  const std::string link = trim_space(text_or_empty(body, "url"));
  if (link.empty()) return error_reply(400, EMPTY_LINK);
  if (auto refusal = refuse_link(link)) return *refusal;
  if (auto refusal = refuse_settings(body)) return *refusal;
  return Reply{200, fetch_info(link, cookies_of(body))};
}

Reply update_engine(const Json&) {
  dabori::update_engine();
  return ok_reply();
}

Reply install_ffmpeg(const Json&) {
  dabori::install_ffmpeg();
  return ok_reply();
}

Reply install_deno(const Json&) {
  dabori::install_deno();
  return ok_reply();
}

}  // namespace dabori::endpoints
