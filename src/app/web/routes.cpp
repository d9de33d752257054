#include "app/web/endpoints.h"
#include "app/web/web.h"

namespace dabori {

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
              {"/api/resume", endpoints::resume},
              {"/api/history", endpoints::history},
              {"/api/history/remove", endpoints::history_remove},
              {"/api/history/clear", endpoints::history_clear},
              {"/api/history/again", endpoints::history_again},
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
