/*
 * Replaces the engine file in a given folder with one of two engines: a symlink to the system's
 * program, or a shell launcher that runs an extracted Python package.
 */
#include "support/test_engines.h"

#include "support/temp_home.h"

namespace dabori::test {

std::string install_test_engine(const std::string& name, const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path target = folder / YTDLP_NAME;
  // create_symlink fails when the name is already taken, so an engine left by an earlier call has
  // to go first.
  fs::remove(target);
  if (name == "backports") {
    const fs::path system = "/usr/bin/yt-dlp";
    if (!fs::exists(system)) return "no /usr/bin/yt-dlp: run scripts/setup.sh";
    fs::create_symlink(system, target);
    return "";
  }
  const fs::path extracted = fs::path(TEST_SOURCE_DIR) / "cache" / "engines" / "newest";
  const fs::path modules = extracted / "usr" / "lib" / "python3" / "dist-packages";
  if (!fs::exists(extracted / "usr" / "bin" / "yt-dlp")) return "no newest engine: run scripts/newest_engine.sh";
  // Its own modules first, so Debian's installed ones are never mixed in.
  write_executable(target, "#!/bin/sh\nPYTHONPATH='" + fs::canonical(modules).string() +
                               "' exec /usr/bin/python3 -m yt_dlp \"$@\"\n");
  return "";
}

}  // namespace dabori::test
