#!/usr/bin/env bash
# Configures and builds, in the directory given (default build/asan), the one
# clang build that serves both the C++ unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (scripts/test.sh) and the libFuzzer targets
# (scripts/fuzz.sh): the libraries are compiled once, with the sanitizers and
# the fuzzer's coverage instrumentation, which the unit tests run with
# unchanged. Unoptimised, as the sanitizer tests always were, with line
# tables only: every report still names the source line, and this build costs
# about half of what one at -O1 does (the fuzz runs make fewer executions in
# their bounded time in exchange). File by file (no unity build), so that
# every source is seen to compile on its own, with only the headers it
# includes.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/asan}
jobs=${VORN_JOBS:-$(nproc)}
flags="-O0 -gline-tables-only"
# A directory configured earlier with other compilers is configured afresh:
# CMake keeps the compilers of an existing cache.
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$dir/CMakeCache.txt"; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="$flags" -DCMAKE_CXX_FLAGS_DEBUG="$flags" \
  -DVORN_SANITIZE=address,undefined -DVORN_BUILD_FUZZERS=ON -DVORN_UNITY_BUILD=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
