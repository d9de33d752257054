#!/usr/bin/env bash
# Installs what the tests need, builds the AddressSanitizer/UBSan and ThreadSanitizer trees,
# and runs every test: all of them under ASan+UBSan, the threaded ones under TSan too.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --tests
# The second engine of the real-engine tests: the newest yt-dlp of the unstable suite.
bash scripts/newest_engine.sh
# The browser tests' packages are installed again whenever the lock file changed since.
if [ -f tests/browser/package-lock.json ] &&
   ! cmp -s tests/browser/package-lock.json tests/browser/node_modules/.installed-lock.json; then
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error &&
   cp package-lock.json node_modules/.installed-lock.json)
fi

jobs=${DABORI_JOBS:-$(nproc)}
# Test builds keep every outside host on a closed loopback port, by name: Windows' TLS checks
# certificates against host names only.
loopback=(-DDABORI_GITHUB_API=https://localhost:9 -DDABORI_FFMPEG_SOURCE_1=https://localhost:9
          -DDABORI_FFMPEG_SOURCE_2=https://localhost:9 -DDABORI_ENGINE_RELEASES=https://localhost:9
          -DDABORI_DENO_RELEASES=https://localhost:9)
# Through the compiler cache, a later run (in a fresh clone too) compiles only what changed.
options=("${loopback[@]}" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

cmake -S . -B build-asan -DDABORI_SANITIZE=address -DDABORI_BROWSER_TESTS=ON -DDABORI_WINDOWS_BUILD="$PWD/build-win" \
  "${options[@]}" >/dev/null
cmake --build build-asan -j"$jobs"
# The threaded areas run again under ThreadSanitizer; that tree builds their programs only.
tsan_areas=(platform settings manager store web maint api update update_window)
cmake -S . -B build-tsan -DDABORI_SANITIZE=thread "${options[@]}" >/dev/null
cmake --build build-tsan -j"$jobs" --target "${tsan_areas[@]/#/test_}"
# The Windows program and the portable suites, cross-built with MinGW-w64 and run under wine.
# Its self-update asks https://localhost, which the wine tests serve, and may run: it is
# built as an installed release.
bash scripts/build-windows.sh build-win "${options[@]}" -DUPDATE_HOST=localhost -DDABORI_INSTALLED=ON
# The setup programs of that tree and of its next release, for the release cycle of the wine
# tests. installer/tools.lock has no pins here (no internet): the compiled stand-in ships in
# place of yt-dlp, ffmpeg, ffprobe and deno. Wine cannot resolve {autopf}: the user's
# Programs folder is named.
stage_setup() {  # RELEASE_DIR PROGRAMS_DIR [VERSION]
  local release=$1 programs=$2
  rm -rf "$release/_internal" "$release/installer"
  mkdir -p "$release/_internal/bin"
  cp "$programs/dabori.exe" "$programs/dabori.com" "$release/"
  cp -r build-win/_internal/web build-win/_internal/설명서.html build-win/_internal/icon.ico "$release/_internal/"
  for tool in yt-dlp ffmpeg ffprobe deno; do cp build-win/tests/engine_stand_in.exe "$release/_internal/bin/$tool.exe"; done
  DABORI_SETUP_VERSION=${3:-} bash scripts/build-installer.sh "$release" '/DInstallRoot={localappdata}\Programs' >/dev/null
}
echo "the setup programs under test ship the compiled stand-in as yt-dlp, ffmpeg, ffprobe and deno"
stage_setup build-win/release build-win
stage_setup build-win/release-next build-win/next "$(cat build-win/next/VERSION)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}

# ThreadSanitizer cannot map its shadow memory under the kernel's widest address
# randomisation; run it with randomisation off.
tsan_run=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  tsan_run=(setarch "$(uname -m)" -R)
fi

status=0
ctest --test-dir build-asan -j"$jobs" --output-on-failure || status=1
"${tsan_run[@]}" ctest --test-dir build-tsan -L "^($(IFS='|'; echo "${tsan_areas[*]}"))\$" -j"$jobs" --output-on-failure || status=1
# Each wine prefix of the Windows tree runs one session for the whole run, whatever an
# interrupted earlier run left ended first.
wine_states=("$PWD/build-win/wine" "$PWD/build-win/wine-tls")
for state in "${wine_states[@]}"; do bash scripts/wine-session.sh start "$state"; done
# Wine under load now and then loses one of its processes (killed as it ends, or never
# started) where the same suites pass under both sanitizers: a test that fails under wine
# runs once more, and fails the run if it fails again.
ctest --test-dir build-win -j"$jobs" --output-on-failure --repeat until-pass:2 || status=1
for state in "${wine_states[@]}"; do bash scripts/wine-session.sh stop "$state"; done
exit $status
