#include "app/web/endpoints.h"
#include "app/web/web.h"

namespace dabori {

const std::map<std::string, GetEndpoint>& get_routes() {
  static const std::map<std::string, GetEndpoint> routes = {
      {"/api/jobs", endpoints::jobs},
      {"/api/config", endpoints::config_get},
      {"/api/tools", endpoints::tools},
      {"/api/check-update", endpoints::check_update},
  };
  return routes;
}

const std::map<std::string, PostEndpoint>& post_routes() {
  static const std::map<std::string, PostEndpoint> routes = {
      {"/api/info", endpoints::info},
      {"/api/download", endpoints::download},
      {"/api/subtext", endpoints::subtext},
      {"/api/cancel", endpoints::cancel},
      {"/api/remove", endpoints::remove},
      {"/api/clear", endpoints::clear},
      {"/api/config", endpoints::config_post},
      {"/api/update-engine", endpoints::update_engine},
      {"/api/install-ffmpeg", endpoints::install_ffmpeg},
  };
  return routes;
}

}  // namespace dabori
