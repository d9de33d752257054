#include <system_error>

#include "app/settings/settings.h"
#include "platform/search_path.h"

namespace dabori {

#ifdef _WIN32
const char* const YTDLP_NAME = "yt-dlp.exe";
const char* const FFMPEG_NAME = "ffmpeg.exe";
#else
const char* const YTDLP_NAME = "yt-dlp";
const char* const FFMPEG_NAME = "ffmpeg";
#endif

std::optional<std::string> find_tool(std::string_view name) {
  const fs::path file = from_utf8(name);
  for (const fs::path& folder : {USER_BIN, RES_DIR / "bin", APP_DIR / "bin", APP_DIR}) {
    std::error_code ec;
    const fs::path candidate = folder / file;
    if (!folder.empty() && fs::is_regular_file(candidate, ec)) return to_utf8(candidate);
  }
  return search_path(name);
}

std::optional<std::string> ytdlp_path() { return find_tool(YTDLP_NAME); }
std::optional<std::string> ffmpeg_path() { return find_tool(FFMPEG_NAME); }

}  // namespace dabori
