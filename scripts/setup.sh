#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Quick when all is there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

want_tests=0
[ "${1:-}" = "--tests" ] && want_tests=1
want_bench=0
[ "${1:-}" = "--bench" ] && want_bench=1

pkgs=(build-essential cmake pkg-config python3 libcpp-httplib-dev nlohmann-json3-dev
      libcurl4-openssl-dev libzip-dev libsqlite3-dev libssl-dev libgtest-dev googletest
      libwebkit2gtk-4.1-dev libgtk-3-dev imagemagick librsvg2-bin ffmpeg xdg-utils ca-certificates media-types)
if [ "$want_tests" = 1 ]; then
  pkgs+=(chromium fonts-noto-cjk openssl procps psmisc xvfb xdotool libx11-dev openbox x11-utils dbus-daemon ccache)
  # The Windows build and its tests under wine; dpkg-dev unpacks Debian's source packages.
  # tcl: SQLite's source tree makes its one-file form with tclsh.
  pkgs+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev tcl util-linux)
  # A machine may already carry its own Node.js with npm; Debian's is only the fallback.
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then pkgs+=(nodejs npm); fi
fi
# The cross-compile check of the Windows-only sources (test label windows).
[ "$want_tests" = 1 ] && pkgs+=(g++-mingw-w64-x86-64-posix)
# bench/run.sh: Google Benchmark and the HTTP load generator.
[ "$want_bench" = 1 ] && pkgs+=(libbenchmark-dev wrk procps)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# The engine's command line needs a yt-dlp newer than Debian 12's own. The backports suite
# of the machine's own Debian mirror has one; it is fetched through a private apt state, so
# the machine's apt sources stay as they are.
ytdlp_ok() {
  command -v yt-dlp >/dev/null 2>&1 && yt-dlp --help 2>/dev/null | grep -q -- '--no-quiet'
}

if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if ! ytdlp_ok; then
  deb=$(bash "$(dirname "$0")/debian_package.sh" bookworm-backports yt-dlp "$(dirname "$0")/../.cache/debian")
  # Its dependencies come from the machine's own suites.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$(realpath "$deb")"
fi
