#!/usr/bin/env bash
# Builds KORIMENA and starts it; with no arguments on its default line (channel 1, a new pty
# whose path is printed). Arguments are passed on, e.g. /B:9600 /P:2 DIAL.MAC.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh cmake ninja-build g++
cmake -S . -B build -G Ninja -DKORIMENA_TESTS=OFF >/dev/null
cmake --build build --target korimena
exec build/korimena "$@"
