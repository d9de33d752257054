#include <algorithm>

#include "app/engine/engine.h"
#include "app/maint/maint.h"
#include "app/web/endpoints.h"
#include "base/failure.h"

namespace dabori::endpoints {

Reply tools(AppState& app) {
  Maintenance& maintenance = app.maintenance();
  maintenance.check_engine_update();
  Json status = maintenance.tool_status_full();
  return ok_reply(Json{{"tools", std::move(status)}, {"maint", maintenance.maint_record()}});
}

Reply check_update(AppState& app) {
  app.maintenance().check_engine_update(true);
  return ok_reply();
}

namespace {

// Far past any playlist a site serves; what lies beyond is no page of one.
constexpr double LAST_ITEM = 1e9;

// The item a page of a playlist starts at: 1 when absent, below 1 or not whole.
long long first_item(const Json& body) {
  const Json& from = number_or_null(body, "from");
  const double number = from.is_number() ? from.get<double>() : 1;
  return number >= 1 ? static_cast<long long>(std::min(number, LAST_ITEM)) : 1;
}

}  // namespace

Reply info(AppState& app, const Json& body) {
  const std::string link = trim_space(text_or_empty(body, "url"));
  if (link.empty()) throw Failure(EMPTY_LINK, Failure::Kind::bad_request);
  check_link(link);
  check_settings(body);
  const long long from = first_item(body);
  return ok_reply(fetch_info(app.folders(), link, json_member(body, "cookies"), from));
}

Reply update_engine(AppState& app, const Json&) {
  app.maintenance().update_engine();
  return ok_reply();
}

Reply install_ffmpeg(AppState& app, const Json&) {
  app.maintenance().install_ffmpeg();
  return ok_reply();
}

Reply install_deno(AppState& app, const Json&) {
  app.maintenance().install_deno();
  return ok_reply();
}

// The task ends on its own thread; the next poll shows it canceled.
Reply cancel_maint(AppState& app, const Json&) {
  app.maintenance().cancel_task();
  return ok_reply();
}

}  // namespace dabori::endpoints
