#include "app/engine/media.h"
#include "app/maint/maint.h"
#include "app/web/endpoints.h"

namespace dabori::endpoints {

Reply config_get(AppState& app) {
  app.maintenance().check_engine_update();
  Json config = load_config(app.folders());
  return ok_reply(Json{{"config", std::move(config)}, {"tools", app.maintenance().tool_status_full()}, {"media", media_record()}});
}

// A failed write is not reported: the reply shows the merged values all the same.
Reply config_post(AppState& app, const Json& body) {
  check_settings(body);
  return ok_reply(Json{{"config", save_config(app.folders(), body)}});
}

}  // namespace dabori::endpoints
