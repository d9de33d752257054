#!/usr/bin/env bash
# Cross-builds the Windows program with MinGW-w64 into a tree laid out as installed:
# BUILD_DIR/dabori.exe beside _internal/ (web, 설명서.html, icon.ico). Usage:
#   bash scripts/build-windows.sh [BUILD_DIR (default build-win)] [extra CMake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
shift || true
jobs=${DABORI_JOBS:-$(nproc)}

prefix=$(bash scripts/windows-deps.sh)
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/scripts/wine-run.sh;$PWD/$build/wine" \
  -DDABORI_WIN_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" -j"$jobs"
