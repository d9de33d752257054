#include "app/web/web.h"

namespace dabori {

const std::map<std::string, GetEndpoint>& get_routes() {
  static const std::map<std::string, GetEndpoint> routes = {};
  return routes;
}

const std::map<std::string, PostEndpoint>& post_routes() {
  static const std::map<std::string, PostEndpoint> routes = {};
  return routes;
}

}  // namespace dabori
