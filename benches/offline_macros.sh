#!/usr/bin/env bash
# What offline query macros cost a crate's build, in one run:
#
#   bash benches/offline_macros.sh [COUNT] [ROUNDS]
#
# Generates two crates of COUNT (default 500) distinct statements each, in one
# workspace under build/offline-macros/:
#   macros/  every statement a `query!`, `query_as!` or `query_scalar!` call,
#            expanded offline from query-data files written here in the
#            saved format (`.vorn/query-<sha256>.json`);
#   plain/   the same functions with each macro call replaced by the code the
#            macro expands to, printed by benches/expand_offline.cpp through
#            the same entry point the compiler calls.
#   floor/   the same functions with each macro call replaced by a call of a
#            std-only macro (floor-macro/) that returns the same expansion
#            text through one `TokenStream::from_str`: what any macro whose
#            output is that code costs at least (its tokens all at the call
#            site, where the real expansion places a few at the user's spans).
# Then times `cargo check` of each crate ROUNDS times (default 5) after
# touching its source, and reports the medians and the cost per macro.
# Unless VORN_BENCH_LIVE=0, the macros crate is also checked live against a
# throwaway MariaDB (scripts/mariadb.sh: one connection, a describe per
# statement), and the query data that build saves must carry the same file
# names as the generated files.
#
# Also reports the C++ handler alone: the time of all COUNT expansions in one
# process (expand_offline), and the Google Benchmark of one expansion from the
# in-process cache (vorn-macros-core-bench-query_offline), when built.
#
# With VORN_BENCH_CALLGRIND=1 the compiler's instructions are also counted
# under valgrind's callgrind, which does not depend on the machine's load: a
# fresh check (no incremental state) and a warm re-check (the incremental
# state of the previous check, the source touched) of each crate; the macros
# crate's counts also without the C++ handler's own instructions.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
count=${1:-500}
rounds=${2:-5}
jobs=${VORN_JOBS:-8}
build=$root/build/bench
work=$root/build/offline-macros

bash scripts/install-deps.sh

echo "== building the C++ core and the expansion printer"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=OFF \
    -DVORN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target vorn-macros-core vorn-macros-core-bench-query_offline >/dev/null
c++ -std=c++20 -O2 -DASIO_STANDALONE -DASIO_NO_DEPRECATED -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1 \
    -I. -o "$build/expand-offline" benches/expand_offline.cpp \
    "$build/vorn-macros-core/libvorn-macros-core.a" "$build/vorn-icu/libvorn-icu.a" "$build/vorn-mysql/libvorn-mysql.a" \
    "$build/vorn-core/libvorn-core.a" -lfmt -lssl -lcrypto -licui18n -licuuc -licudata -pthread

echo "== generating $count statements"
rm -rf "$work/macros" "$work/plain" "$work/inputs.txt" "$work/Cargo.toml"
mkdir -p "$work/macros/src" "$work/macros/.vorn" "$work/plain/src"
for crate in macros plain; do
    cat >"$work/$crate/Cargo.toml" <<EOF
[package]
name = "offline-bench-$crate"
version = "0.0.0"
edition = "2021"
publish = false

[dependencies]
vorn = { path = "$root/vorn" }
EOF
    # An empty .env, so that no .env further up is read.
    : >"$work/$crate/.env"
done
cat >"$work/Cargo.toml" <<'EOF'
[workspace]
members = ["macros", "plain", "floor", "floor-macro"]
resolver = "2"
EOF
[ -f "$work/Cargo.lock" ] || cp Cargo.lock "$work/Cargo.lock"

# Column objects of the saved data.
column_json() { # ordinal name type flags max_size
    printf '      {\n        "ordinal": %s,\n        "name": "%s",\n        "type_info": {\n' "$1" "$2"
    printf '          "type": "%s",\n          "flags": "%s",\n          "max_size": %s\n        }\n      }' "$3" "$4" "$5"
}
id_col=$(column_json 0 id LongLong "NOT_NULL | PRIMARY_KEY | AUTO_INCREMENT" 20)
name_col=$(column_json 1 name VarString "" 256)
note_col=$(column_json 2 note Blob "BLOB" 65535)
count_col=$(column_json 0 "COUNT(*)" LongLong "NOT_NULL | BINARY | NUM" 21)

write_data() { # sql columns nullable
    local hash
    hash=$(printf '%s' "$1" | sha256sum | cut -c1-64)
    printf '{\n  "db_name": "MySQL",\n  "query": "%s",\n  "describe": {\n    "columns": [\n%s\n    ],\n' \
        "$1" "$2" >"$work/macros/.vorn/query-$hash.json"
    printf '    "parameters": {\n      "Right": 2\n    },\n    "nullable": [\n%s\n    ]\n  },\n  "hash": "%s"\n}\n' \
        "$3" "$hash" >>"$work/macros/.vorn/query-$hash.json"
}

# Lints stay quiet inside macro output; the pasted code must not pay for
# rendering warnings either (`unused_braces` fires on an expansion's blocks).
# The functions go into modules of PER_FILE each, in both crates, as code in
# a real crate would: the compiler's unused-delimiter lint reads the source
# of a file from its start up to each block it looks at, which over one file
# of every pasted expansion grows with the square of its size and would be
# counted against the pasted crate alone.
per_file=10
header='//! Generated by benches/offline_macros.sh.
#![allow(dead_code, unused_braces)]

pub struct Item {
    pub id: i64,
    pub name: Option<String>,
    pub note: Option<String>,
}

fn main() {}
'
for crate in macros plain; do
    printf '%s' "$header" >"$work/$crate/src/main.rs"
    for part in $(seq 1 $(((count + per_file - 1) / per_file))); do
        printf '\nmod part%s;\n' "$part" >>"$work/$crate/src/main.rs"
        printf 'use super::Item;\n' >"$work/$crate/src/part$part.rs"
    done
done
: >"$work/inputs.txt"
for i in $(seq 1 "$count"); do
    case $((i % 3)) in
    0)
        sql="SELECT id, name, note FROM items WHERE id > ? AND name <> ? LIMIT $i"
        write_data "$sql" "$id_col,
$name_col,
$note_col" "      false,
      true,
      true"
        call="vorn::query!(\"$sql\", id, name)"
        input="source = \"$sql\", args = [id, name]"
        ;;
    1)
        sql="SELECT id, name, note FROM items WHERE id < ? AND name = ? LIMIT $i"
        write_data "$sql" "$id_col,
$name_col,
$note_col" "      false,
      true,
      true"
        call="vorn::query_as!(Item, \"$sql\", id, name)"
        input="record = Item, source = \"$sql\", args = [id, name]"
        ;;
    2)
        sql="SELECT COUNT(*) FROM items WHERE id > ? AND name <> ? LIMIT $i"
        write_data "$sql" "$count_col" "      false"
        call="vorn::query_scalar!(\"$sql\", id, name)"
        input="scalar = _, source = \"$sql\", args = [id, name]"
        ;;
    esac
    printf '\npub fn q%s(id: i64, name: &str) -> usize {\n    let query = %s;\n    query.sql().len()\n}\n' \
        "$i" "$call" >>"$work/macros/src/part$(((i + per_file - 1) / per_file)).rs"
    printf '%s\n' "$input" >>"$work/inputs.txt"
done

echo "== expanding them with the C++ handler"
(cd "$work/macros" && CARGO_MANIFEST_DIR=$work/macros VORN_OFFLINE=true \
    "$build/expand-offline" "$work/inputs.txt" >"$work/expansions.txt" 2>"$work/expand-time.txt") || {
    cat "$work/expand-time.txt" >&2
    exit 1
}
handler_line=$(cat "$work/expand-time.txt")
# The plain crate: the same functions, each macro call replaced by its expansion.
awk -v dir="$work/plain/src" -v per_file="$per_file" '
    { printf "\npub fn q%d(id: i64, name: &str) -> usize {\n    let query = %s;\n    query.sql().len()\n}\n", NR, $0 >> (dir "/part" int((NR + per_file - 1) / per_file) ".rs") }
' "$work/expansions.txt"
# The floor crate and its macro: expansion N is the macro's table entry N.
rm -rf "$work/floor" "$work/floor-macro"
mkdir -p "$work/floor/src" "$work/floor-macro/src"
cat >"$work/floor-macro/Cargo.toml" <<'EOF'
[package]
name = "offline-bench-floor-macro"
version = "0.0.0"
edition = "2021"
publish = false

[lib]
proc-macro = true
EOF
{
    printf 'use proc_macro::TokenStream;\nuse std::str::FromStr;\n\nconst EXPANSIONS: &[&str] = &[\n'
    awk '{ printf "    r####\"%s\"####,\n", $0 }' "$work/expansions.txt"
    printf '];\n\n#[proc_macro]\npub fn paste(input: TokenStream) -> TokenStream {\n'
    printf '    let n: usize = input.to_string().parse().expect("an index");\n'
    printf '    TokenStream::from_str(EXPANSIONS[n - 1]).expect("the expansion lexes")\n}\n'
} >"$work/floor-macro/src/lib.rs"
cat >"$work/floor/Cargo.toml" <<EOF
[package]
name = "offline-bench-floor"
version = "0.0.0"
edition = "2021"
publish = false

[dependencies]
vorn = { path = "$root/vorn" }
offline-bench-floor-macro = { path = "../floor-macro" }
EOF
: >"$work/floor/.env"
printf '%s' "$header" >"$work/floor/src/main.rs"
for part in $(seq 1 $(((count + per_file - 1) / per_file))); do
    printf '\nmod part%s;\n' "$part" >>"$work/floor/src/main.rs"
    printf 'use super::Item;\n' >"$work/floor/src/part$part.rs"
done
for i in $(seq 1 "$count"); do
    printf '\npub fn q%s(id: i64, name: &str) -> usize {\n    let query = offline_bench_floor_macro::paste!(%s);\n    query.sql().len()\n}\n' \
        "$i" "$i" >>"$work/floor/src/part$(((i + per_file - 1) / per_file)).rs"
done

# Every rustc goes through this wrapper; with VORN_CALLGRIND_OUT set, the
# compiler of a benchmark crate runs under callgrind, writing there.
cat >"$work/rustc-wrapper.sh" <<'EOF'
#!/usr/bin/env bash
rustc=$1
shift
if [ -n "${VORN_CALLGRIND_OUT:-}" ] && [[ " $* " =~ " --crate-name offline_bench_"(macros|plain|floor)" " ]]; then
    exec valgrind -q --tool=callgrind --callgrind-out-file="$VORN_CALLGRIND_OUT" "$rustc" "$@"
fi
exec "$rustc" "$@"
EOF
chmod +x "$work/rustc-wrapper.sh"
export RUSTC_WRAPPER=$work/rustc-wrapper.sh

check() { # crate [live] -> seconds of one `cargo check`, offline or against $live_url
    local start end settings=(-u DATABASE_URL -u VORN_OFFLINE_DIR VORN_OFFLINE=true)
    [ "${2:-}" != live ] || settings=(-u VORN_OFFLINE -u VORN_OFFLINE_DIR "DATABASE_URL=$live_url")
    touch "$work/$1/src/main.rs"
    start=$(date +%s.%N)
    if ! (cd "$work/$1" && env "${settings[@]}" cargo check -q -j "$jobs" --message-format=short) >&2; then
        echo "cargo check of the $1 crate failed" >&2
        return 1
    fi
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

echo "== warming up (builds vorn and its dependencies once; the C++ core takes a few minutes)"
check macros >/dev/null || exit 1
check plain >/dev/null || exit 1
check floor >/dev/null || exit 1

echo "== timing cargo check, $rounds rounds per crate"
times_macros=()
times_plain=()
times_floor=()
for round in $(seq 1 "$rounds"); do
    t=$(check macros) || exit 1
    times_macros+=("$t")
    t=$(check plain) || exit 1
    times_plain+=("$t")
    t=$(check floor) || exit 1
    times_floor+=("$t")
    echo "round $round: with macros ${times_macros[-1]} s, expanded ${times_plain[-1]} s, floor macro ${times_floor[-1]} s"
done

median() {
    printf '%s\n' "$@" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
m=$(median "${times_macros[@]}")
p=$(median "${times_plain[@]}")
f=$(median "${times_floor[@]}")

instructions() { # crate fresh|warm -> compiler instructions of one `cargo check`
    local out=$work/callgrind.$1.$2
    [ "$2" != fresh ] || rm -rf "$work"/target/debug/incremental/offline_bench_"$1"-*
    rm -f "$out"
    VORN_CALLGRIND_OUT=$out check "$1" >/dev/null || return 1
    awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

# The instructions of the C++ handler in one of those runs: all of it runs on
# the core's own expansion thread (bridge/stack.cpp), whose entry function's
# inclusive count this is. Taken out of the total, it leaves what the same
# expansions cost with a handler that costs nothing: the declarative macro
# in front, the Rust side of the bridge, and what the compiler does with the
# tokens (those at the user's spans, the pieces of text).
handler_instructions() { # crate fresh|warm
    callgrind_annotate --inclusive=yes --threshold=100 "$work/callgrind.$1.$2" 2>/dev/null |
        awk '!found && /Worker::loop/ { gsub(",", "", $1); count = $1; found = 1 } END { print found ? count : 0 }'
}

counts=()
if [ "${VORN_BENCH_CALLGRIND:-0}" != 0 ]; then
    echo "== counting the compiler's instructions under callgrind"
    for mode in fresh warm; do
        im=$(instructions macros "$mode") || exit 1
        ip=$(instructions plain "$mode") || exit 1
        il=$(instructions floor "$mode") || exit 1
        counts+=("$(awk -v m="$im" -v p="$ip" -v n="$count" -v mode="$mode" 'BEGIN {
            printf "%-48s %7.0fM, pasted %7.0fM: ratio %.3f (%.2fM per macro)", "instructions, " mode " check", \
                m / 1e6, p / 1e6, m / p, (m - p) / n / 1e6 }')")
        echo "${counts[-1]}"
        ih=$(handler_instructions macros "$mode")
        counts+=("$(awk -v m="$im" -v h="$ih" -v p="$ip" -v n="$count" -v mode="$mode" 'BEGIN {
            printf "%-48s %7.0fM, pasted %7.0fM: ratio %.3f (the handler %.2fM per macro)", "  without the C++ handler, " mode " check", \
                (m - h) / 1e6, p / 1e6, (m - h) / p, h / n / 1e6 }')")
        echo "${counts[-1]}"
        counts+=("$(awk -v m="$il" -v p="$ip" -v n="$count" -v mode="$mode" 'BEGIN {
            printf "%-48s %7.0fM, pasted %7.0fM: ratio %.3f (%.2fM per macro)", "  floor macro, " mode " check", \
                m / 1e6, p / 1e6, m / p, (m - p) / n / 1e6 }')")
        echo "${counts[-1]}"
    done
fi

live=""
if [ "${VORN_BENCH_LIVE:-1}" != 0 ]; then
    echo "== the same crate checked live against a throwaway MariaDB ($rounds rounds)"
    export VORN_MARIADB_DIR=$root/build/offline-macros-mariadb
    eval "$(bash scripts/mariadb.sh start)"
    trap 'bash scripts/mariadb.sh stop' EXIT
    live_url="mysql://vorn_native:native-pass@$VORN_TEST_MARIADB_HOST:$VORN_TEST_MARIADB_PLAIN_PORT/vorn_test"
    times_live=()
    for round in $(seq 1 "$rounds"); do
        t=$(check macros live) || exit 1
        times_live+=("$t")
        echo "round $round: live ${times_live[-1]} s"
    done
    live=$(median "${times_live[@]}")
    # A live build saves data under the names the generated files have.
    rm -rf "$work/live-data"
    mkdir -p "$work/live-data"
    touch "$work/macros/src/main.rs"
    (cd "$work/macros" && env -u VORN_OFFLINE DATABASE_URL="$live_url" VORN_OFFLINE_DIR="$work/live-data" \
        cargo check -q -j "$jobs" --message-format=short) >&2
    if ! diff <(ls "$work/live-data") <(ls "$work/macros/.vorn") >/dev/null; then
        echo "the live build saved query data under other names than the generated files" >&2
        exit 1
    fi
    bash scripts/mariadb.sh stop
    trap - EXIT
fi

cache_bench=""
if [ -x "$build/vorn-macros-core/vorn-macros-core-bench-query_offline" ]; then
    cache_bench=$("$build/vorn-macros-core/vorn-macros-core-bench-query_offline" --benchmark_format=csv 2>/dev/null |
        awk -F, '/^"BM_OfflineExpansion"/ { printf "%.1f %s (wall), %.1f %s (CPU)", $3, $5, $4, $5 }')
fi

echo
echo "== results ($count statements, median of $rounds rounds)"
printf '%-48s %10.2f s\n' "cargo check, offline query macros" "$m"
printf '%-48s %10.2f s\n' "cargo check, expansions pasted as plain code" "$p"
printf '%-48s %10.2f s\n' "cargo check, the floor macro" "$f"
awk -v m="$m" -v p="$p" -v n="$count" 'BEGIN {
    printf "%-48s %10.2f s (%.2f ms per macro, ratio %.2f)\n", "macro overhead", m - p, (m - p) * 1000 / n, m / p }'
[ -z "$live" ] || awk -v l="$live" -v m="$m" -v n="$count" 'BEGIN {
    printf "%-48s %10.2f s (%.2f ms per macro more than offline)\n", "cargo check, live against MariaDB", l, (l - m) * 1000 / n }'
for line in "${counts[@]}"; do echo "$line"; done
echo "C++ handler, all $count expansions in one process: ${handler_line#expanded }"
[ -z "$cache_bench" ] || echo "C++ handler, one expansion from the in-process data cache: $cache_bench"
