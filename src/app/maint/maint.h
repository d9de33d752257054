// Tool status, the engine-release check, the engine update, the ffmpeg and the Deno install.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/settings/settings.h"

namespace dabori {

// Hosts of the outside services (scheme, host and optional port, no path). They start as
// the build settings; tests point them at loopback before anything runs.
struct RemoteHosts {
  std::string github_api;
  std::vector<std::string> ffmpeg_sources;
  std::string engine_releases;  // the engine's release downloads
  std::string deno_releases;    // the JavaScript runtime's release downloads
};
RemoteHosts& remote_hosts();

std::vector<long long> ver_tuple(std::string_view text);

Json tool_status();
Json tool_status_full();
void check_engine_update(bool force = false);
Json update_info();  // a whole copy of UPDATE_INFO

Json maint_record();  // a whole copy of MAINT
void update_engine();
void install_ffmpeg();
void install_deno();

// Removes what installs cut short left: their archives in the data folder and the partial
// tools in USER_BIN. For the one running copy, at start.
void remove_install_leftovers();

}  // namespace dabori
