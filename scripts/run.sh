#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it. Arguments go to the program
# (for example --headless).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DDABORI_TESTS=OFF -DDABORI_SANITIZE= >/dev/null
cmake --build build -j"$(nproc)"
exec build/dabori "$@"
