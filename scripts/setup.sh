#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Quick when all is there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

want_tests=0
[ "${1:-}" = "--tests" ] && want_tests=1

pkgs=(build-essential cmake pkg-config python3 libcpp-httplib-dev nlohmann-json3-dev
      libcurl4-openssl-dev libzip-dev libssl-dev libgtest-dev googletest
      libwebkit2gtk-4.1-dev libgtk-3-dev imagemagick librsvg2-bin ffmpeg xdg-utils ca-certificates media-types)
if [ "$want_tests" = 1 ]; then
  pkgs+=(chromium fonts-noto-cjk openssl procps psmisc xvfb xdotool libx11-dev)
  # A machine may already carry its own Node.js with npm; Debian's is only the fallback.
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then pkgs+=(nodejs npm); fi
fi
# The cross-compile check of the Windows-only sources (test label windows).
[ "$want_tests" = 1 ] && pkgs+=(g++-mingw-w64-x86-64-posix)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# The engine's command line needs a yt-dlp newer than Debian 12's own; the backports suite
# of the machine's own Debian mirror has one.
ytdlp_ok() {
  command -v yt-dlp >/dev/null 2>&1 && yt-dlp --help 2>/dev/null | grep -q -- '--no-quiet'
}

debian_mirror() {
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ {u=$2} /^Suites:/ && / bookworm( |$)/ {print u; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1=="deb" && $3=="bookworm" {print $2; exit}' /etc/apt/sources.list)
  fi
  printf '%s' "$uri"
}

need_update=0
if ! ytdlp_ok; then
  # A commented-out line does not count.
  if ! grep -rqsE '^[^#]*bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    mirror=$(debian_mirror)
    if [ -z "$mirror" ]; then echo "no Debian mirror found in the apt sources" >&2; exit 1; fi
    echo "deb $mirror bookworm-backports main" | $SUDO tee /etc/apt/sources.list.d/dabori-backports.list >/dev/null
  fi
  need_update=1
fi
[ "${#missing[@]}" -gt 0 ] && need_update=1

if [ "$need_update" = 1 ]; then
  $SUDO apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if ! ytdlp_ok; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends -t bookworm-backports yt-dlp
fi
