#!/usr/bin/env bash
# The whole test suite: C++ unit tests (plain, then under AddressSanitizer and
# UndefinedBehaviorSanitizer), the Rust crates with their compile tests, and
# bounded fuzzing runs. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${VORN_JOBS:-$(nproc)}

bash scripts/install-deps.sh

# Throwaway MariaDB servers (TLS and plain) for the connection tests.
eval "$(bash scripts/mariadb.sh start)"
trap 'bash scripts/mariadb.sh stop' EXIT

# Each step prints when it starts and the CPU time (user + system, of every
# process the script waited for) used so far, so the cost of a step is the
# difference to the next one's figure.
mkdir -p build
step() {
  times >build/test-times.txt # a builtin: no subshell, so it sees the children
  local cpu
  cpu=$(awk 'NR == 2 { n = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] } printf "%.0f", n }' build/test-times.txt)
  printf '\n==== %s (%s, %s CPU-s so far)\n' "$*" "$(date -u +%T)" "$cpu"
}

step "C++ build and unit tests"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

step "C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# The same build holds the fuzz targets run at the end.
bash scripts/sanitizer-build.sh build/asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build/asan --output-on-failure -j "$jobs"

step "Rust crates and compile tests"
# The cheapest build settings that test the same things, for this run and for
# every cargo it starts (compile tests, generated client crates, `cargo vorn`
# runs): no debug information, no incremental caches (what the tests check of
# rebuilds is cargo's own change tracking, which holds without them), and
# build scripts and proc-macros compiled unoptimised (the macros' work is the
# C++ libraries, built optimised above; their dependencies such as `syn` are
# otherwise compiled with optimisations once in every target directory).
export CARGO_PROFILE_DEV_DEBUG=0 CARGO_INCREMENTAL=0 CARGO_PROFILE_DEV_BUILD_OVERRIDE_OPT_LEVEL=0
# The proc-macro links the C++ libraries of the build above instead of
# building them once more.
VORN_CPP_BUILD_DIR="$root/build/test" cargo test --workspace --locked -j "$jobs" 2>&1

step "The runtime crate with every optional feature"
# The run above builds without optional features; this one builds the host
# types of all of them and runs their unit tests and live round trips (the
# compile tests build clients with each combination).
VORN_CPP_BUILD_DIR="$root/build/test" cargo test -p vorn --all-features --lib --test runtime_live_types \
    --locked -j "$jobs" 2>&1

if [ -d fuzz ] || ls */fuzz/*.cpp >/dev/null 2>&1; then
  step "Fuzzing (bounded)"
  VORN_FUZZ_BUILD_DIR=build/asan bash scripts/fuzz.sh "${VORN_FUZZ_SECONDS:-20}"
fi
step "done"
