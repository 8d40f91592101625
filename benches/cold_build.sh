#!/usr/bin/env bash
# What building a client of vorn costs, against a pure-Rust macro stack, and
# that the C++ is compiled once per machine:
#
#   bash benches/cold_build.sh [ROUNDS=3]
#
# Generates, under build/cold-build/, a one-file client crate of vorn and a
# crate of a typical pure-Rust macro stack (syn with full features, quote,
# proc-macro2, serde_json, sha2, tokio with all features), and measures the
# CPU time (user and system, of cargo and everything it runs), the wall time
# and the peak memory (the largest single process) of:
#   1. ROUNDS cold builds of each, alternating (empty target directory, and
#      for the client an empty C++ cache directory, VORN_CPP_CACHE_DIR): the
#      medians, and the median of the round-by-round ratios;
#   2. `cargo build --release` of the client after a cold build, in the same
#      target directory;
#   3. a second project: the same client in another target directory;
#   4. a rebuild after a C++ source changed (a comment appended to a copy of
#      the sources), which must compile again and link the new library.
# Builds 2 and 3 must not compile any C++: the script fails if their build
# trees hold object files. VORN_JOBS sets the parallelism (default 2, as on
# the CI machine); VORN_BENCH_CPUS (e.g. `0,1`) pins every build to those
# processors with taskset.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
rounds=${1:-3}
jobs=${VORN_JOBS:-2}
work=$root/build/cold-build
rm -rf "$work"
mkdir -p "$work/client/src" "$work/stack/src"
pin=()
if [ -n "${VORN_BENCH_CPUS:-}" ]; then
    pin=(taskset -c "$VORN_BENCH_CPUS")
fi

# The sources are copied, so that step 4 can change one without touching the
# worktree.
mkdir -p "$work/src"
tar --exclude=./build --exclude=./target --exclude='./examples/*/target' --exclude=./.git -cf - . | tar -xf - -C "$work/src"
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

cat >"$work/stack/Cargo.toml" <<'EOF'
[package]
name = "pure-rust-stack"
version = "0.0.0"
edition = "2021"
publish = false

[dependencies]
proc-macro2 = "1"
quote = "1"
syn = { version = "2", features = ["full"] }
serde_json = "1"
sha2 = "0.10"
tokio = { version = "1", features = ["full"] }

[workspace]
EOF
cat >"$work/stack/src/main.rs" <<'EOF'
fn main() {
    let _ = (quote::quote!(x), serde_json::json!(1));
}
EOF
cargo generate-lockfile -q --offline --manifest-path "$work/stack/Cargo.toml"

unset VORN_CPP_BUILD_DIR VORN_CPP_CACHE

# build crate target-dir cargo-args... -> "cpu wall peak-KiB"
build() {
    local crate=$1 target=$2
    shift 2
    "${pin[@]}" /usr/bin/time -o "$work/time.txt" -f '%U %S %e %M' cargo build -q -j "$jobs" \
        --manifest-path "$work/$crate/Cargo.toml" --target-dir "$target" "$@" 2>"$work/cargo.err" >/dev/null || {
        cat "$work/cargo.err" >&2
        exit 1
    }
    awk '{ printf "%.2f %.2f %d\n", $1 + $2, $3, $4 }' "$work/time.txt"
}

show() { # label "cpu wall peak" [reference-cpu]
    awk -v l="$1" -v t="$2" -v r="${3:-}" 'BEGIN {
        split(t, f, " ")
        printf "%-44s CPU %7.1f s, wall %6.1f s, peak %5d MiB", l, f[1], f[2], f[3] / 1024
        if (r != "") printf " (%.1f %% of a cold build)", 100 * f[1] / r
        printf "\n"
    }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

compiled_cpp() { # target-dir -> object files its build scripts compiled
    find "$1" -path '*cmake-build*' -name '*.o' | wc -l
}

echo "== cold builds, $jobs jobs${VORN_BENCH_CPUS:+ on processors $VORN_BENCH_CPUS}, $rounds rounds"
: >"$work/rounds.txt"
for round in $(seq "$rounds"); do
    rm -rf "$work/cache" "$work/target-a" "$work/target-stack"
    mkdir -p "$work/cache"
    if [ $((round % 2)) = 1 ]; then
        stack=$(build stack "$work/target-stack")
        client=$(VORN_CPP_CACHE_DIR=$work/cache build client "$work/target-a")
    else
        client=$(VORN_CPP_CACHE_DIR=$work/cache build client "$work/target-a")
        stack=$(build stack "$work/target-stack")
    fi
    show "round $round: client of vorn" "$client"
    show "round $round: pure-Rust macro stack" "$stack"
    echo "$client $stack" >>"$work/rounds.txt"
done
field() { awk -v i="$1" '{ print $i }' "$work/rounds.txt" | median; }
cold="$(field 1) $(field 2) $(field 3)"
show "median: client of vorn, cold" "$cold"
show "median: pure-Rust macro stack, cold" "$(field 4) $(field 5) $(field 6)"
awk '{ print $1 / $4 }' "$work/rounds.txt" | median | awk '{ printf "CPU ratio (median of the rounds): %.2f\n", $1 }'
awk '{ print $2 / $5 }' "$work/rounds.txt" | median | awk '{ printf "wall ratio (median of the rounds): %.2f\n", $1 }'
cold_cpu=$(field 1)

echo "== the cache (after the last cold build)"
export VORN_CPP_CACHE_DIR=$work/cache
show "--release after it" "$(build client "$work/target-a" --release)" "$cold_cpu"
[ "$(compiled_cpp "$work/target-a/release")" = 0 ] || { echo "the release build compiled the C++ again" >&2; exit 1; }
show "second project (another target directory)" "$(build client "$work/target-b")" "$cold_cpu"
[ "$(compiled_cpp "$work/target-b")" = 0 ] || { echo "the second project compiled the C++ again" >&2; exit 1; }
echo "// changed" >>"$work/src/vorn-core/src/error.cpp"
show "after a C++ source changed" "$(build client "$work/target-b")" "$cold_cpu"
[ "$(compiled_cpp "$work/target-b")" != 0 ] || { echo "a changed source did not rebuild the C++" >&2; exit 1; }
echo "cache entries: $(find "$work/cache" -mindepth 1 -maxdepth 1 -type d | wc -l) ($(du -sh "$work/cache" | cut -f1))"
