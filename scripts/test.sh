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

step() { printf '\n==== %s (%s)\n' "$*" "$(date -u +%T)"; }

step "C++ build and unit tests"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

step "C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=address,undefined >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build/asan --output-on-failure -j "$jobs"

step "Rust crates and compile tests"
# The proc-macro links the C++ libraries of the build above instead of
# building them once more.
VORN_CPP_BUILD_DIR="$root/build/test" cargo test --workspace --locked -j "$jobs" 2>&1

step "The runtime crate with every optional feature"
# The run above builds without optional features; this one builds the host
# types of all of them and runs their unit tests and live round trips (the
# compile tests build clients with each combination).
VORN_CPP_BUILD_DIR="$root/build/test" cargo test -p vorn --all-features --lib --test runtime_live_types --locked -j "$jobs" 2>&1

if [ -d fuzz ] || ls */fuzz/*.cpp >/dev/null 2>&1; then
  step "Fuzzing (bounded)"
  bash scripts/fuzz.sh "${VORN_FUZZ_SECONDS:-20}"
fi
step "done"
