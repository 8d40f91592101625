#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for a bounded time,
# as many at once as there are cores (each run is single-threaded).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
jobs=${VORN_JOBS:-$(nproc)}
# File by file (no unity build), so that every source is seen to compile on
# its own, with only the headers it includes.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_FUZZERS=ON -DVORN_UNITY_BUILD=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"

# One run: its output goes to a log next to its corpus; a failing run prints
# the whole log, a passing one its last lines.
run_one() {
  local fuzzer=$1 seconds=$2
  local name library corpus seeds log
  name=$(basename "$fuzzer")
  library=$(basename "$(dirname "$fuzzer")")
  corpus=build/fuzz/corpus/$name
  log=build/fuzz/logs/$name.log
  mkdir -p "$corpus" build/fuzz/logs
  # Inputs kept in the repository (ones that once crashed) seed the run.
  seeds=$library/fuzz/corpus/${name#fuzz-}
  [ -d "$seeds" ] || seeds=
  if "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "$corpus" $seeds >"$log" 2>&1; then
    printf 'fuzzing %s for %ss\n%s\n' "$name" "$seconds" "$(tail -n 3 "$log")"
  else
    printf 'FAILED: %s\n' "$name"
    cat "$log"
    return 1
  fi
}
export -f run_one

fuzzers=()
for fuzzer in build/fuzz/*/fuzz-*; do
  [ -x "$fuzzer" ] && fuzzers+=("$fuzzer")
done
printf '%s\0' "${fuzzers[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'run_one "$1" '"$seconds" _
