#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) into
# build-fuzz/ and runs each one from its seed corpus.
#
#   scripts/fuzz.sh short           a bounded run of each target, all at once (scripts/test.sh)
#   scripts/fuzz.sh long            10 million runs of each target, spread over every core
#   scripts/fuzz.sh long TARGET...  the same for the targets named (e.g. macro_fuzz)
#
# FUZZ_RUNS (runs per target), FUZZ_JOBS (processes at once, default nproc) and
# FUZZ_DEADLINE (seconds for the whole long run; a target that is not done by then reports
# how far it got) change the long run. What the fuzzers find that adds coverage is kept in
# build-fuzz/corpus/<target>/ for the next run; the seeds in fuzz/corpus/ are only read.
# A crash, hang or sanitizer report leaves its input in build-fuzz/artifacts/<target>/ and
# makes the script fail; replay it with build-fuzz/<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-short}
only=("${@:2}")
build=$root/build-fuzz
jobs=${FUZZ_JOBS:-$(nproc)}

targets=()
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  if [[ ${#only[@]} -eq 0 || " ${only[*]} " == *" $name "* ]]; then targets+=("$name"); fi
done
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "no fuzz target ${only[*]}" >&2
  exit 2
fi

# The build's output is shown: its warnings are errors, as in the other builds.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKORIMENA_FUZZ=ON \
  -DKORIMENA_TESTS=OFF -DKORIMENA_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# Inputs beyond these lengths add nothing the shorter ones cannot reach.
max_len() {
  case "$1" in
    tadro_header_fuzz) echo 128 ;;
    key_parser_fuzz | ymodem_header_fuzz) echo 1100 ;;
    *) echo 4096 ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/logs"

# One fuzzing process: target, runs, log name, seconds at most.
run_one() {
  local t=$1 runs=$2 log=$3 seconds=$4
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  "$build/$t" -runs="$runs" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
    -timeout=25 -report_slow_units=25 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t/" "$build/corpus/$t" "$root/fuzz/corpus/$t" \
    >"$log" 2>&1
}

# Runs, seconds and outcome of a log.
summary() {
  local log=$1 runs seconds
  runs=$(grep -oP 'stat::number_of_executed_units: \K[0-9]+' "$log" | tail -1 || true)
  seconds=$(grep -oP 'Done [0-9]+ runs in \K[0-9]+' "$log" | tail -1 || true)
  if grep -qE 'ERROR: libFuzzer|ERROR: AddressSanitizer|runtime error:|==fuzz finding' "$log"; then
    echo "${runs:-?} ${seconds:-?} FOUND"
  else
    echo "${runs:-0} ${seconds:-0} ok"
  fi
}

failed=0
if [[ "$mode" == short ]]; then
  runs=${FUZZ_RUNS:-20000}
  for t in "${targets[@]}"; do
    run_one "$t" "$runs" "$build/logs/$t-short.log" 60 &
  done
  wait || true
  for t in "${targets[@]}"; do
    read -r n s outcome < <(summary "$build/logs/$t-short.log")
    printf '%-22s %9s runs %5s s  %s\n' "$t" "$n" "$s" "$outcome"
    if [[ $outcome != ok ]]; then
      failed=1
      grep -E '==fuzz finding|ERROR:|runtime error:|Test unit written' "$build/logs/$t-short.log" | head -5
    fi
  done
  exit $failed
fi

if [[ "$mode" != long ]]; then
  echo "usage: scripts/fuzz.sh [short|long] [target...]" >&2
  exit 2
fi

# The long run: each target's runs cut into chunks, handed to $jobs processes as they free
# up, the slow targets' chunks first so that all of them move on together.
runs=${FUZZ_RUNS:-10000000}
chunks=${FUZZ_CHUNKS:-50}
deadline=$(($(date +%s) + ${FUZZ_DEADLINE:-86400}))
start=$(date +%s)
per_chunk=$(((runs + chunks - 1) / chunks))
# Finds of an earlier run stay, out of the way of this one's.
for t in "${targets[@]}"; do
  rm -f "$build/logs/$t"-long-*.log
  if ls "$build/artifacts/$t/"* >/dev/null 2>&1; then
    mkdir -p "$build/artifacts/earlier/$t"
    mv "$build/artifacts/$t/"* "$build/artifacts/earlier/$t/"
  fi
done
order=(macro_fuzz ymodem_receive_fuzz tadro_receive_fuzz xmodem_receive_fuzz key_parser_fuzz
  screen_driver_fuzz telnet_reader_fuzz ymodem_header_fuzz tadro_header_fuzz purge_fuzz)
queue=()
for ((k = 0; k < chunks; ++k)); do
  for t in "${order[@]}" "${targets[@]}"; do
    if [[ " ${targets[*]} " == *" $t "* && " ${queue[*]:-} " != *" $t:$k "* ]]; then
      queue+=("$t:$k")
    fi
  done
done
export -f run_one max_len
export build root deadline per_chunk
printf '%s\n' "${queue[@]}" | xargs -P "$jobs" -I{} bash -c '
  t=${1%%:*}; k=${1##*:}
  # A target that found something stops there: its input is kept, the rest is not needed.
  if ls "$build/artifacts/$t/"{crash,timeout,leak,oom}-* >/dev/null 2>&1; then exit 0; fi
  left=$((deadline - $(date +%s)))
  if ((left <= 0)); then exit 0; fi
  run_one "$t" "$per_chunk" "$build/logs/$t-long-$k.log" "$left" || true
' _ {}

# The working corpora keep only what adds coverage, so that the next run starts quickly.
for t in "${targets[@]}"; do
  (
    d=$build/corpus/$t
    rm -rf "$d.min" && mkdir -p "$d.min"
    if "$build/$t" -merge=1 -max_len="$(max_len "$t")" -timeout=25 -rss_limit_mb=2560 \
      "$d.min" "$d" >"$build/logs/$t-merge.log" 2>&1; then
      rm -rf "$d" && mv "$d.min" "$d"
    else
      rm -rf "$d.min"
    fi
  ) &
done
wait

echo "== long run: $(($(date +%s) - start)) s on $jobs processes"
for t in "${targets[@]}"; do
  total=0 seconds=0 outcome=ok
  for log in "$build/logs/$t"-long-*.log; do
    [[ -e "$log" ]] || continue
    read -r n s o < <(summary "$log")
    total=$((total + ${n//\?/0}))
    seconds=$((seconds + ${s//\?/0}))
    if [[ $o != ok ]]; then outcome=FOUND; fi
  done
  printf '%-22s %10d runs %7d process-seconds  %s\n' "$t" "$total" "$seconds" "$outcome"
  if [[ $outcome != ok ]]; then
    failed=1
    ls "$build/artifacts/$t/"
  fi
done
exit $failed
