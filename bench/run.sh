#!/usr/bin/env bash
# Builds the Release tree with the benchmarks, runs them, then measures the server, each
# beside the Python yardstick; prints the table of figures. Benchmarks are never tests:
# scripts/test.sh does not run them. Extra arguments go to dabori_bench (for instance
# --benchmark_filter=feed); then only the benchmarks run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --bench
jobs=${DABORI_JOBS:-$(nproc)}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDABORI_TESTS=OFF -DDABORI_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j"$jobs"

if [ $# -gt 0 ]; then
  exec build-bench/bench/dabori_bench "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dabori-bench-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
build-bench/bench/dabori_bench --write-fixtures "$work/fixtures"
build-bench/bench/dabori_bench --write-engine "$work/yt-dlp"
# The in-process benchmarks that have no Python side, once; the rest in rounds beside it.
build-bench/bench/dabori_bench --benchmark_filter='-^BM_(feed|feed_errors|srt_to_text)$'
echo
python3 bench/server_figures.py --program build-bench/dabori --bench build-bench/bench/dabori_bench \
  --engine "$work/yt-dlp" --fixtures "$work/fixtures" ${DABORI_BENCH_ROUNDS:+"--rounds=$DABORI_BENCH_ROUNDS"}
