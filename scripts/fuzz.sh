#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for a bounded time,
# as many at once as there are cores (each run is single-threaded). The build
# is the sanitizer build of scripts/sanitizer-build.sh, in
# VORN_FUZZ_BUILD_DIR (default build/fuzz); the test script passes the one
# its sanitizer tests ran from, which then needs no compiling.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
jobs=${VORN_JOBS:-$(nproc)}
build=${VORN_FUZZ_BUILD_DIR:-build/fuzz}
bash scripts/sanitizer-build.sh "$build"

# One run: its output goes to a log next to its corpus; a failing run prints
# the whole log, a passing one its last lines.
run_one() {
  local fuzzer=$1 seconds=$2
  local name library build corpus seeds log
  name=$(basename "$fuzzer")
  library=$(basename "$(dirname "$fuzzer")")
  build=$(dirname "$(dirname "$fuzzer")")
  corpus=$build/corpus/$name
  log=$build/logs/$name.log
  mkdir -p "$corpus" "$build/logs"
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
# Executables only: the corpus directories of an earlier run (corpus/fuzz-*)
# match the same pattern.
for fuzzer in "$build"/*/fuzz-*; do
  [ -f "$fuzzer" ] && [ -x "$fuzzer" ] && fuzzers+=("$fuzzer")
done
printf '%s\0' "${fuzzers[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'run_one "$1" '"$seconds" _
