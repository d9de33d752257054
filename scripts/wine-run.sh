#!/usr/bin/env bash
# Runs a Windows program under wine in a prefix of its own: no display, no debug chatter,
# no mono or gecko set-up, and a home folder inside the prefix's folder, never the real one.
#   bash scripts/wine-run.sh STATE_DIR PROGRAM.exe [ARGS...]
set -euo pipefail
state=$1
shift
mkdir -p "$state/home"
export WINEPREFIX=$state/prefix HOME=$state/home WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
# The first run makes the prefix; runs that start meanwhile wait for it.
if [ ! -f "$state/ready" ]; then
  exec 9>"$state/lock"
  flock 9
  if [ ! -f "$state/ready" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
    touch "$state/ready"
  fi
  exec 9>&-
fi
# The server is started here, away from our output: one that a program started would hold
# that program's output open (and its reader waiting) for as long as it lingers.
wineserver -p5 </dev/null >/dev/null 2>&1 || true
exec wine "$@"
