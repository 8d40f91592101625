#!/usr/bin/env bash
# Times `cargo check` of a crate with many offline query macros.
#
#   bash vorn-macros-core/benches/cargo_check_queries.sh [count]   (default 500)
#
# Generates, under build/bench-queries, a crate whose main function holds
# `count` distinct `vorn::query!` invocations (each with two arguments and
# three result columns) and a `.vorn` directory with the query data of each.
# A first check compiles the dependencies; the crate's source is then touched
# and checked again, and that second run's wall time is printed.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
count=${1:-500}
crate=$root/build/bench-queries
rm -rf "$crate/src" "$crate/.vorn"
mkdir -p "$crate/src" "$crate/.vorn"

cat > "$crate/Cargo.toml" <<TOML
[package]
name = "bench-queries"
version = "0.0.0"
edition = "2021"
publish = false

[dependencies]
vorn = { path = "$root/vorn" }

[workspace]
TOML
: > "$crate/.env"

{
    echo "#![allow(unused)]"
    echo "fn main() {"
    echo "    let (id, name) = (1i64, String::from(\"n\"));"
    for i in $(seq 1 "$count"); do
        echo "    let _q$i = vorn::query!(\"SELECT id, name, score FROM t$i WHERE id = ? AND name = ?\", id, name);"
    done
    echo "}"
} > "$crate/src/main.rs"

for i in $(seq 1 "$count"); do
    sql="SELECT id, name, score FROM t$i WHERE id = ? AND name = ?"
    hash=$(printf '%s' "$sql" | sha256sum | cut -d' ' -f1)
    cat > "$crate/.vorn/query-$hash.json" <<JSON
{
  "db_name": "MySQL",
  "query": "$sql",
  "describe": {
    "columns": [
      {"ordinal": 0, "name": "id", "type_info": {"type": "LongLong", "flags": "NOT_NULL | PRIMARY_KEY", "max_size": 20}},
      {"ordinal": 1, "name": "name", "type_info": {"type": "VarString", "flags": "", "max_size": 1020}},
      {"ordinal": 2, "name": "score", "type_info": {"type": "Double", "flags": "", "max_size": 22}}
    ],
    "parameters": {"Left": [
      {"type": "LongLong", "flags": "BINARY", "max_size": null},
      {"type": "VarString", "flags": "", "max_size": null}
    ]},
    "nullable": [false, true, true]
  },
  "hash": "$hash"
}
JSON
done

cd "$crate"
export VORN_OFFLINE=true
unset DATABASE_URL VORN_OFFLINE_DIR
cargo check --quiet
touch src/main.rs
start=$(date +%s.%N)
cargo check --quiet
end=$(date +%s.%N)
printf 'cargo check with %d offline query macros: %.2f s\n' "$count" "$(echo "$end - $start" | bc)"
