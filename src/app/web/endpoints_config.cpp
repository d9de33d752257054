#include "app/maint/maint.h"
#include "app/web/endpoints.h"

namespace dabori::endpoints {

Reply config_get() {
  check_engine_update();
  Json config = load_config();
  return ok_reply(Json{{"config", std::move(config)}, {"tools", tool_status_full()}});
}

// A failed write is not reported: the reply shows the merged values all the same.
Reply config_post(const Json& body) {
  check_settings(body);
  return ok_reply(Json{{"config", save_config(body)}});
}

}  // namespace dabori::endpoints
