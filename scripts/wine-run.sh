#!/usr/bin/env bash
# Runs a Windows program under wine in a prefix of its own: no display, no debug chatter,
# no mono or gecko set-up, and a home folder inside the prefix's folder, never the real one.
#   bash scripts/wine-run.sh STATE_DIR PROGRAM.exe [ARGS...]
# DABORI_WINE_LOCALE (for example ko_KR.UTF-8) gives the program that system locale, and
# with it the system's code pages; DABORI_WINE_DISPLAY gives it an X display.
set -euo pipefail
state=$1
shift
mkdir -p "$state/home"
# The 64-bit loader itself, never the wine script: with wine32 installed, that script takes
# the 32-bit loader, which cannot use a 64-bit prefix and runs our programs through
# start.exe, so a signal meant for a program would reach start.exe instead.
wine64=${DABORI_WINE64:-/usr/lib/wine/wine64}
[ -x "$wine64" ] || wine64=$(command -v wine64)
export WINEPREFIX=$state/prefix HOME=$state/home WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
export WINELOADER=$wine64
unset DISPLAY WAYLAND_DISPLAY
# A session that is to show windows names its display here (its first program's counts).
[ -z "${DABORI_WINE_DISPLAY:-}" ] || export DISPLAY=$DABORI_WINE_DISPLAY
# The prefix is made by the first run, and made anew when wine has changed since (wine32
# added or gone included: a prefix made without it cannot run 32-bit programs); runs that
# start meanwhile wait for it.
wine32=${wine64%64}
made_by="$("$wine64" --version) $wine64$([ ! -x "$wine32" ] || echo " with $wine32")"
if [ "$(cat "$state/ready" 2>/dev/null)" != "$made_by" ]; then
  exec 9>"$state/lock"
  flock 9
  if [ "$(cat "$state/ready" 2>/dev/null)" != "$made_by" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    "$wine64" wineboot.exe -i >/dev/null 2>&1
    wineserver -w
    printf '%s' "$made_by" >"$state/ready"
  fi
  exec 9>&-
fi
# The server is started here, away from our output: one that a program started would hold
# that program's output open (and its reader waiting) for as long as it lingers.
wineserver -p5 </dev/null >/dev/null 2>&1 || true
if [ -n "${DABORI_WINE_LOCALE:-}" ]; then
  # Wine takes the system locale, and the character set of every name and argument it gets
  # from here, from the C library: a locale the machine has not generated is compiled into
  # the state folder (a missing one would turn Hangul arguments into nonsense).
  name=$DABORI_WINE_LOCALE locales=$state/locales
  if [ ! -d "$locales/$name" ]; then
    exec 9>"$state/lock"
    flock 9
    # Compiled beside and moved in whole: a run that finds the folder takes no lock, so it
    # must never see one half written (it would fall back to ASCII names).
    if [ ! -d "$locales/$name" ]; then
      partial="$locales/.$name.$$"
      rm -rf "$partial" && mkdir -p "$locales" &&
        localedef -i "${name%%.*}" -f "${name#*.}" "$partial" && mv -T "$partial" "$locales/$name"
    fi
    exec 9>&-
  fi
  exec env LOCPATH="$locales" LC_ALL="$name" "$wine64" "$@"
fi
exec "$wine64" "$@"
