#!/usr/bin/env bash
# Installs what the tests use, checks the formatting, builds with gcc and with clang (every
# warning an error, the warnings shown), and runs every test: the unit suite, the integration
# suite (host wires on real ptys, sockets and processes), the end-to-end tests against the real
# binary (tmux, lrzsz, socat, ser2net, picocom), the unit suite again under ASan+UBSan, and a
# short bounded run of each fuzz target. The benchmarks' own tools are listed in bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh cmake ninja-build g++ clang clang-format libclang-rt-14-dev \
  libgtest-dev python3 procps tmux lrzsz socat ser2net picocom groff man-db asciinema gettext
jobs=$(nproc)
log=$(mktemp -d)

echo "== formatting (clang-format)"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "formatted as .clang-format says"

echo "== build with gcc"
cmake -S . -B build -G Ninja -DKORIMENA_TESTS=ON -DKORIMENA_WERROR=ON >/dev/null
cmake --build build -j "$jobs"

echo "== build with clang"
cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKORIMENA_TESTS=ON \
  -DKORIMENA_WERROR=ON >/dev/null
cmake --build build-clang -j "$jobs"

echo "== unit tests"
build/korimena_tests --gtest_brief=1 | tee "$log/unit.txt"

echo "== integration tests"
build/korimena_integration_tests --gtest_brief=1 | tee "$log/integration.txt"

echo "== end-to-end tests"
KORIMENA_BIN="$PWD/build/korimena" python3 -m unittest discover -s tests/e2e -p 'test_*.py' 2>&1 \
  | tee "$log/e2e.txt"

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DKORIMENA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DKORIMENA_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs" --target korimena_tests
ASAN_OPTIONS=detect_leaks=1 build-asan/korimena_tests --gtest_brief=1 | tee "$log/asan.txt"

if ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  echo "== fuzz targets, short run"
  bash scripts/fuzz.sh short | tee "$log/fuzz.txt"
fi

passed() { grep -oP '\[  PASSED  \] \K[0-9]+' "$1" | head -1; }
unit=$(passed "$log/unit.txt")
integration=$(passed "$log/integration.txt")
asan=$(passed "$log/asan.txt")
e2e=$(grep -oP '^Ran \K[0-9]+' "$log/e2e.txt" | head -1)
skipped=$(grep -oP 'skipped=\K[0-9]+' "$log/e2e.txt" | head -1 || true)
total=$((unit + integration + asan + e2e - ${skipped:-0}))
echo "unit ${unit}, integration ${integration}, end-to-end $((e2e - ${skipped:-0})), under sanitizers ${asan}"
echo "tests: ${total} passed, 0 failed, ${skipped:-0} skipped"
