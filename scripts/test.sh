#!/usr/bin/env bash
# Installs what the tests need, builds the AddressSanitizer/UBSan and ThreadSanitizer trees,
# and runs every test: all of them under ASan+UBSan, the threaded ones under TSan too.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --tests
# The second engine of the real-engine tests: the newest yt-dlp of the unstable suite.
bash scripts/newest_engine.sh
if [ -f tests/browser/package.json ] && [ ! -d tests/browser/node_modules/playwright-core ]; then
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
fi

jobs=${DABORI_JOBS:-$(nproc)}
# Test builds keep every outside host on a closed loopback port.
loopback=(-DDABORI_GITHUB_API=https://127.0.0.1:9 -DDABORI_FFMPEG_SOURCE_1=https://127.0.0.1:9
          -DDABORI_FFMPEG_SOURCE_2=https://127.0.0.1:9 -DDABORI_ENGINE_RELEASES=https://127.0.0.1:9
          -DDABORI_DENO_RELEASES=https://127.0.0.1:9)

cmake -S . -B build-asan -DDABORI_SANITIZE=address -DDABORI_BROWSER_TESTS=ON "${loopback[@]}" >/dev/null
cmake --build build-asan -j"$jobs"
cmake -S . -B build-tsan -DDABORI_SANITIZE=thread "${loopback[@]}" >/dev/null
cmake --build build-tsan -j"$jobs"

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
"${tsan_run[@]}" ctest --test-dir build-tsan -L '^(platform|settings|manager|web|maint|api|update|update_window)$' -j"$jobs" --output-on-failure || status=1
exit $status
