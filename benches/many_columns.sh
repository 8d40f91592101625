#!/usr/bin/env bash
# What a query with many columns costs the compiler:
#
#   bash benches/many_columns.sh [COUNTS="250 1000 5000"]
#
# For each column count N, generates under build/many-columns/ a crate with
# one `query_as!` into a struct of N fields and one `query!` (a generated
# record) of the same `SELECT` of N columns, expanded offline from a
# query-data file written here in the saved format, and reports the wall and
# CPU time of a fresh `cargo check` of that crate (its dependencies built
# before, no incremental state).
# The describe itself is not part of it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
counts=${1:-250 1000 5000}
jobs=${VORN_JOBS:-2}
work=$root/build/many-columns
mkdir -p "$work"
# One target directory for all the crates: vorn is built once.
export CARGO_TARGET_DIR=$work/target

for n in $counts; do
    crate=$work/cols-$n
    rm -rf "$crate/src" "$crate/.vorn"
    mkdir -p "$crate/src" "$crate/.vorn"
    cat >"$crate/Cargo.toml" <<EOF
[package]
name = "many-columns-$n"
version = "0.0.0"
edition = "2021"
publish = false

[dependencies]
vorn = { path = "$root/vorn" }

[workspace]
EOF
    : >"$crate/.env"
    [ -f "$crate/Cargo.lock" ] || cp Cargo.lock "$crate/Cargo.lock"
    sql="SELECT $(seq -s ', ' -f 'c%g' 0 $((n - 1))) FROM wide"
    hash=$(printf '%s' "$sql" | sha256sum | cut -c1-64)
    {
        printf '{\n  "db_name": "MySQL",\n  "query": "%s",\n  "describe": {\n    "columns": [\n' "$sql"
        for i in $(seq 0 $((n - 1))); do
            [ "$i" = 0 ] || printf ',\n'
            printf '      {"ordinal": %s, "name": "c%s", "type_info": {"type": "LongLong", "flags": "NOT_NULL", "max_size": 20}}' \
                "$i" "$i"
        done
        printf '\n    ],\n    "parameters": {"Right": 0},\n    "nullable": [%s]\n  },\n  "hash": "%s"\n}\n' \
            "$(yes false | head -n "$n" | paste -sd, - | sed 's/,/, /g')" "$hash"
    } >"$crate/.vorn/query-$hash.json"
    {
        printf '#![allow(dead_code)]\n\nstruct Wide {\n'
        # Fields of a wider type than the column's, so that every column goes
        # through the `Into` conversion.
        for i in $(seq 0 $((n - 1))); do printf '    c%s: i128,\n' "$i"; done
        printf '}\n\nfn main() {\n'
        printf '    let wide = vorn::query_as!(Wide, "%s");\n' "$sql"
        printf '    let record = vorn::query!("%s");\n' "$sql"
        printf '    let _ = (wide.sql(), record.sql());\n}\n'
    } >"$crate/src/main.rs"
done

check() { # crate -> "wall user system" of one `cargo check`, without incremental state
    touch "$1/src/main.rs"
    rm -rf "$CARGO_TARGET_DIR"/debug/incremental/many_columns_"${1##*-}"-*
    /usr/bin/time -o "$work/time.txt" -f '%e %U %S' env -u DATABASE_URL VORN_OFFLINE=true \
        cargo check -q -j "$jobs" --manifest-path "$1/Cargo.toml" 2>"$work/check.err" >/dev/null ||
        { cat "$work/check.err" >&2; exit 1; }
    tail -n 1 "$work/time.txt"
}

echo "== warming up (builds vorn and its dependencies once per crate)"
for n in $counts; do
    (cd "$work/cols-$n" && env -u DATABASE_URL VORN_OFFLINE=true cargo check -q -j "$jobs") >/dev/null
done

echo "== cargo check of one query_as! and one query! of N columns"
for n in $counts; do
    t=$(check "$work/cols-$n")
    awk -v n="$n" -v t="$t" 'BEGIN { split(t, f, " "); printf "%6d columns: wall %6.2f s, CPU %6.2f s\n", n, f[1], f[2] + f[3] }'
done
