#!/usr/bin/env bash
# What building a client of vorn costs, and that the C++ is compiled once per
# machine:
#
#   bash benches/cold_build.sh
#
# Generates a one-file client crate under build/cold-build/ and, with a cache
# directory of its own (VORN_CPP_CACHE_DIR), measures the CPU time (user and
# system, of cargo and everything it runs) and wall time of:
#   1. a cold `cargo build` (empty target directory, empty cache);
#   2. `cargo build --release` after it, in the same target directory;
#   3. a second project: the same crate in another target directory;
#   4. a rebuild after a C++ source changed (a comment appended to a copy of
#      the sources), which must compile again and link the new library.
# Builds 2 and 3 must not compile any C++: the script fails if their build
# trees hold object files. VORN_JOBS sets the parallelism (default 2, as on
# the CI machine).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${VORN_JOBS:-2}
work=$root/build/cold-build
rm -rf "$work"
mkdir -p "$work/client/src" "$work/cache"

# The sources are copied, so that step 4 can change one without touching the
# worktree.
mkdir -p "$work/src"
cp -r Cargo.toml Cargo.lock CMakeLists.txt cmake vorn vorn-sys vorn-macros vorn-core vorn-mysql vorn-macros-core \
    "$work/src/"
cat >"$work/client/Cargo.toml" <<EOF
[package]
name = "cold-build-client"
version = "0.0.0"
edition = "2021"
publish = false

[dependencies]
vorn = { path = "$work/src/vorn" }

[workspace]
EOF
cat >"$work/client/src/main.rs" <<'EOF'
#[derive(vorn::FromRow)]
struct User {
    id: u64,
    name: String,
}

fn main() {
    let _ = std::mem::size_of::<User>();
}
EOF
cp Cargo.lock "$work/client/Cargo.lock"

export VORN_CPP_CACHE_DIR=$work/cache
unset VORN_CPP_BUILD_DIR VORN_CPP_CACHE

measure() { # label target-dir cargo-args... -> one result line
    local label=$1 target=$2 times
    shift 2
    /usr/bin/time -o "$work/time.txt" -f '%U %S %e' cargo build -q -j "$jobs" \
        --manifest-path "$work/client/Cargo.toml" --target-dir "$target" "$@" 2>"$work/cargo.err" >/dev/null || {
        cat "$work/cargo.err" >&2
        exit 1
    }
    times=$(tail -n 1 "$work/time.txt")
    awk -v l="$label" -v t="$times" 'BEGIN { split(t, f, " "); printf "%-44s CPU %7.1f s, wall %6.1f s\n", l, f[1] + f[2], f[3] }'
}

compiled_cpp() { # target-dir -> object files its build scripts compiled
    find "$1" -path '*cmake-build*' -name '*.o' | wc -l
}

echo "== one-file client, $jobs jobs"
measure "cold build (empty cache)" "$work/target-a"
measure "--release after it" "$work/target-a" --release
[ "$(compiled_cpp "$work/target-a/release")" = 0 ] || { echo "the release build compiled the C++ again" >&2; exit 1; }
measure "second project (another target directory)" "$work/target-b"
[ "$(compiled_cpp "$work/target-b")" = 0 ] || { echo "the second project compiled the C++ again" >&2; exit 1; }
echo "// changed" >>"$work/src/vorn-core/src/error.cpp"
measure "after a C++ source changed" "$work/target-b"
[ "$(compiled_cpp "$work/target-b")" != 0 ] || { echo "a changed source did not rebuild the C++" >&2; exit 1; }
echo "cache entries: $(find "$work/cache" -mindepth 1 -maxdepth 1 -type d | wc -l) ($(du -sh "$work/cache" | cut -f1))"
