#!/usr/bin/env bash
# Starts or ends the one wine session that a run of tests shares, in a state folder of
# scripts/wine-run.sh.
#   bash scripts/wine-session.sh start|stop STATE_DIR
# The session's own programs (the services, the desktop) start here and stay for the whole
# run. Started by a test's program instead, they would sit in that program's job object and
# end with it, and they would hold that program's output pipes (wine hands a new process its
# starter's standard handles), so a test reading the program's output to its end would wait
# for as long as they live.
set -euo pipefail
here=$(dirname "$0")
action=$1 state=$(realpath -m "$2")
prefix=$state/prefix

desktop_running() {
  local pid
  for pid in $(pgrep -f 'explorer\.exe /desktop'); do
    grep -qsxzF "WINEPREFIX=$prefix" "/proc/$pid/environ" && return 0
  done
  return 1
}

case $action in
  start)
    # The first boot makes the prefix (anew when wine has changed); the server it started is
    # ended for one that stays, which the second boot's session then has.
    bash "$here/wine-run.sh" "$state" wineboot
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix wineserver -p </dev/null >/dev/null 2>&1
    bash "$here/wine-run.sh" "$state" wineboot
    # The desktop ends a moment after its last program does, and the next program to need it
    # starts it again. One started by itself stays (its starter waits for it), away from our
    # output; the boot's own desktop goes first, so the one found next is that one.
    for _ in $(seq 600); do
      desktop_running || break
      sleep 0.1
    done
    bash "$here/wine-run.sh" "$state" explorer.exe /desktop </dev/null >/dev/null 2>&1 &
    for _ in $(seq 600); do
      desktop_running && exit 0
      sleep 0.1
    done
    echo "wine's desktop did not start in $prefix" >&2
    exit 1
    ;;
  stop)
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
