/*
 * Finds the external tools and builds the environment for engine runs. A lookup goes through the
 * program's folders in order and ends at the search path; engine_env uses the same lookup, so the
 * runtime it puts first on PATH is the one deno_path reports.
 */
#include <algorithm>
#include <system_error>

#include "app/settings/settings.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/search_path.h"

namespace dabori {

#ifdef _WIN32
const char* const YTDLP_NAME = "yt-dlp.exe";
const char* const FFMPEG_NAME = "ffmpeg.exe";
const char* const DENO_NAME = "deno.exe";
#else
const char* const YTDLP_NAME = "yt-dlp";
const char* const FFMPEG_NAME = "ffmpeg";
const char* const DENO_NAME = "deno";
#endif

std::optional<std::string> find_tool(const Folders& folders, std::string_view name) {
  const fs::path file = from_utf8(name);
  for (const fs::path& folder : {folders.user_bin, folders.res / "bin", folders.app / "bin", folders.app}) {
    std::error_code ec;
    const fs::path candidate = folder / file;
    if (!folder.empty() && fs::is_regular_file(candidate, ec)) return to_utf8(candidate);
  }
  return search_path(name);
}

std::optional<std::string> ytdlp_path(const Folders& folders) { return find_tool(folders, YTDLP_NAME); }
std::optional<std::string> ffmpeg_path(const Folders& folders) { return find_tool(folders, FFMPEG_NAME); }
std::optional<std::string> deno_path(const Folders& folders) { return find_tool(folders, DENO_NAME); }

Env engine_env(const Folders& folders) {
  Env env = utf8_env();
  const std::optional<std::string> deno = deno_path(folders);
  if (!deno) return env;
  // Windows spells the variable "Path"; whatever its spelling, it is the one changed.
  auto path = std::find_if(env.begin(), env.end(), [](const auto& entry) { return ascii_lower(entry.first) == "path"; });
  const std::string folder = to_utf8(from_utf8(*deno).parent_path());
  if (path == env.end()) {
    env["PATH"] = folder;
  } else {
    // With deno in /opt/deno and a PATH of /usr/bin, the result is /opt/deno, the separator,
    // /usr/bin. An empty value takes the folder alone, since a trailing separator would add an
    // empty entry, which POSIX systems read as the working directory.
    path->second = path->second.empty() ? folder : folder + PATH_LIST_SEP + path->second;
  }
  return env;
}

}  // namespace dabori
