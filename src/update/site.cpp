#include "update/update.h"

namespace dabori {

// The only file that reads the build settings.
UpdateSite UPDATE_SITE{DABORI_UPDATE_HOST, 0, DABORI_EXPECT_PUBLISHER, DABORI_INSTALLED != 0, run_installer_detached, false, {}};

std::string update_origin() {
  std::string origin = "https://" + UPDATE_SITE.host;
  // GCC 12 at -O3 wrongly sees overlapping copies in a literal plus a string (its bug
  // 105651); the copies never overlap.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  if (UPDATE_SITE.port != 0) origin += ":" + std::to_string(UPDATE_SITE.port);
#pragma GCC diagnostic pop
  return origin;
}

std::string UPDATE_URL() { return update_origin() + "/check"; }
fs::path STATE_PATH() { return UPDATE_SITE.folders.data / ".update"; }
fs::path UPDATE_LOG() { return UPDATE_SITE.folders.data / "update.log"; }
fs::path SETUP_LOG() { return UPDATE_SITE.folders.data / "setup.log"; }

}  // namespace dabori
