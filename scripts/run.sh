#!/usr/bin/env bash
# Builds KORIMENA in its checkout and runs it in the directory this script was called from, so
# the log, received files and a relative macro name are those of that directory. Arguments are
# passed on, e.g. /B:9600 /P:2 DIAL.MAC; with none it starts on its default line (channel 1, a
# new pty whose path is printed).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install_deps.sh" cmake ninja-build g++
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --target korimena
exec "$root/build/korimena" "$@"
