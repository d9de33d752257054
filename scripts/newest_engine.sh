#!/usr/bin/env bash
# The newest yt-dlp of the Debian mirror's unstable suite, for the real-engine tests:
# extracted (never installed) into tests/cache/engines/<version>, with tests/cache/engines/newest
# pointing at it. Without the mirror, an engine extracted before is kept.
set -euo pipefail
cd "$(dirname "$0")/.."

cache=tests/cache
if ! deb=$(bash scripts/debian_package.sh unstable yt-dlp "$cache/apt"); then
  if [ -e "$cache/engines/newest/usr/bin/yt-dlp" ]; then
    echo "newest_engine: the mirror did not answer; keeping $(readlink "$cache/engines/newest")" >&2
    exit 0
  fi
  echo "newest_engine: no yt-dlp from the unstable suite" >&2
  exit 1
fi
version=$(dpkg-deb -f "$deb" Version)
target="$cache/engines/$version"
if [ ! -e "$target/usr/bin/yt-dlp" ]; then
  rm -rf "$target.part"
  mkdir -p "$cache/engines"
  dpkg -x "$deb" "$target.part"
  mv "$target.part" "$target"
fi
ln -sfn "$version" "$cache/engines/newest"
