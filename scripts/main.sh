#!/usr/bin/env bash
# The main job: builds the C++ core and the Rust crates as a client would use
# them. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VORN_JOBS:-$(nproc)}

bash scripts/install-deps.sh

cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=OFF >/dev/null
cmake --build build/main -j "$jobs"
cargo build --workspace --locked -j "$jobs"
echo "main: built vorn-macros-core, vorn-core, vorn-mysql and the vorn crates"
