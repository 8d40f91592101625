#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
# File by file (no unity build), so that every source is seen to compile on
# its own, with only the headers it includes.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_FUZZERS=ON -DVORN_UNITY_BUILD=OFF >/dev/null
cmake --build build/fuzz -j "${VORN_JOBS:-$(nproc)}"
for fuzzer in build/fuzz/*/fuzz-*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  # Inputs kept in the repository (ones that once crashed) seed the run.
  library=$(basename "$(dirname "$fuzzer")")
  seeds=$library/fuzz/corpus/${name#fuzz-}
  [ -d "$seeds" ] || seeds=
  echo "fuzzing $name for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "$corpus" $seeds 2>&1 | tail -n 3
done
