#include "app/web/endpoints.h"
#include "app/web/web.h"
#include "base/failure.h"

namespace dabori {

namespace {

int status_of(Failure::Kind kind) {
  switch (kind) {
    case Failure::Kind::failed: return 500;
    case Failure::Kind::bad_request: return 400;
    case Failure::Kind::forbidden: return 403;
    case Failure::Kind::not_found: return 404;
    case Failure::Kind::conflict: return 409;
  }
  return 500;
}

Reply error_reply(int status, std::string_view message) { return Reply{status, Json{{"ok", false}, {"error", message}}}; }

}  // namespace

Reply failure_reply(const std::exception& failure) {
  if (const auto* told = dynamic_cast<const Failure*>(&failure)) {
    return error_reply(status_of(told->kind()), told->what());
  }
  return error_reply(500, failure_text(failure));
}

Routes make_routes(DesktopServices& desktop) {
  const auto with_desktop = [&desktop](Reply (*endpoint)(DesktopServices&, const Json&)) -> PostEndpoint {
    return [&desktop, endpoint](const Json& body) { return endpoint(desktop, body); };
  };
  return Routes{
      .get =
          {
              {"/api/jobs", endpoints::jobs},
              {"/api/config", endpoints::config_get},
              {"/api/tools", endpoints::tools},
              {"/api/check-update", endpoints::check_update},
          },
      .post =
          {
              {"/api/info", endpoints::info},
              {"/api/download", endpoints::download},
              {"/api/subtext", endpoints::subtext},
              {"/api/cancel", endpoints::cancel},
              {"/api/remove", endpoints::remove},
              {"/api/clear", endpoints::clear},
              {"/api/config", endpoints::config_post},
              {"/api/update-engine", endpoints::update_engine},
              {"/api/install-ffmpeg", endpoints::install_ffmpeg},
              {"/api/install-deno", endpoints::install_deno},
              {"/api/fit", with_desktop(endpoints::fit)},
              {"/api/pick", with_desktop(endpoints::pick)},
              {"/api/open", with_desktop(endpoints::open)},
              {"/api/help", with_desktop(endpoints::help)},
          },
  };
}

}  // namespace dabori
