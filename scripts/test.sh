#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the unit suite, the end-to-end
# tests against the real binary (tmux, lrzsz, socat, ser2net), the unit suite again under
# ASan+UBSan, and a short bounded run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh cmake ninja-build g++ clang libgtest-dev libgmock-dev \
  lrzsz socat tmux python3 picocom tio libclang-rt-14-dev procps groff man-db ser2net
jobs=$(nproc)
log=$(mktemp -d)

cmake -S . -B build -G Ninja -DKORIMENA_TESTS=ON >/dev/null
cmake --build build -j "$jobs"

echo "== unit tests"
build/korimena_tests --gtest_brief=1 | tee "$log/unit.txt"

echo "== end-to-end tests"
KORIMENA_BIN="$PWD/build/korimena" python3 -m unittest discover -s tests/e2e -p 'test_*.py' 2>&1 \
  | tee "$log/e2e.txt"

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DKORIMENA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs" --target korimena_tests
ASAN_OPTIONS=detect_leaks=0 build-asan/korimena_tests --gtest_brief=1 | tee "$log/asan.txt"

if ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  echo "== fuzz targets, short run"
  bash scripts/fuzz.sh short | tee "$log/fuzz.txt"
fi

unit=$(grep -oP '\[  PASSED  \] \K[0-9]+' "$log/unit.txt" | head -1)
asan=$(grep -oP '\[  PASSED  \] \K[0-9]+' "$log/asan.txt" | head -1)
e2e=$(grep -oP '^Ran \K[0-9]+' "$log/e2e.txt" | head -1)
skipped=$(grep -oP 'skipped=\K[0-9]+' "$log/e2e.txt" | head -1 || true)
total=$((unit + asan + e2e - ${skipped:-0}))
echo "tests: ${total} passed, 0 failed, ${skipped:-0} skipped"
