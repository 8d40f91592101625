#!/usr/bin/env bash
# Statements at run time: Vorn (query_as!/query! on a MySqlConnection, under
# tokio's current-thread runtime) against MariaDB's C connector with prepared
# statements (mysql_stmt_*) and against the mysql_async crate on tokio, on the
# same throwaway MariaDB (plain TCP on 127.0.0.1), in one run.
#
#   bash benches/runtime.sh [ROUNDS]
#
# Cases, each timed inside its process with connecting excluded:
#   point   10,000 sequential point selects by primary key on one connection
#   fetch   fetch_all of 1,000,000 rows of 5 columns (BIGINT, VARCHAR(64),
#           DOUBLE, INT NULL, VARBINARY(32)) into structs
#   insert  10,000 single-row inserts
# The sides alternate, ROUNDS times (default 5); the median per side is
# reported with its ratio to the C connector. "reactor" is Vorn with tokio's
# reactor installed (`set_reactor`), "busy poll" Vorn with
# `set_runtime_busy_poll` (BUSY_POLL_US, default 300 µs).
# VORN_BENCH_BEFORE=<binary> adds an earlier build of benches/runtime's `vorn`
# as one more side.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
rounds=${1:-5}
jobs=${VORN_JOBS:-8}
export VORN_MARIADB_DIR=$root/build/bench-runtime-mariadb
crate=$root/benches/runtime
export CARGO_TARGET_DIR=$crate/target

bash scripts/install-deps.sh

echo "== starting MariaDB"
eval "$(bash scripts/mariadb.sh start)"
trap 'bash scripts/mariadb.sh stop' EXIT
host=$VORN_TEST_MARIADB_HOST
port=$VORN_TEST_MARIADB_PLAIN_PORT
root_sql() { mariadb --no-defaults -uroot --socket="$VORN_TEST_MARIADB_PLAIN_SOCKET" vorn_test "$@"; }
root_sql <<'SQL'
CREATE TABLE bench_rows (id BIGINT NOT NULL PRIMARY KEY, name VARCHAR(64) NOT NULL, score DOUBLE NOT NULL,
                         maybe INT NULL, data VARBINARY(32) NOT NULL);
INSERT INTO bench_rows
  SELECT seq, CONCAT('name-', seq, '-', REPEAT('x', seq % 40)), seq / 7, IF(seq % 3 = 0, NULL, seq % 1000),
         UNHEX(SHA2(seq, 256))
  FROM seq_1_to_1000000;
CREATE TABLE bench_inserts (id BIGINT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(64) NOT NULL, score DOUBLE NOT NULL);
SQL
url="mysql://vorn_native:native-pass@$host:$port/vorn_test"
echo "server: $(root_sql -N -e 'SELECT VERSION()'), plain TCP on $host:$port"

echo "== building the benchmark programs"
c_side=$root/build/bench-runtime-c
mkdir -p "$root/build"
# shellcheck disable=SC2046
cc -std=c11 -D_POSIX_C_SOURCE=200809L -O2 -Wall -Wextra -o "$c_side" bench/runtime_c.c \
    $(mariadb_config --cflags --libs)
cp "$root/Cargo.lock" "$crate/Cargo.lock"
(cd "$crate" && DATABASE_URL=$url cargo build -q --release -j "$jobs")
vorn_side=$CARGO_TARGET_DIR/release/vorn
async_side=$CARGO_TARGET_DIR/release/mysql_async
before_side=${VORN_BENCH_BEFORE:-}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

busy_poll_us=${BUSY_POLL_US:-300}
printf '\n%-8s %12s %12s %12s %12s %12s %9s %9s %9s %9s' case "C connector" vorn reactor "busy poll" \
    mysql_async "vorn / C" "react / C" "poll / C" "async / C"
[ -n "$before_side" ] && printf ' %12s %9s' before "before / C"
printf '\n'
for case in point fetch insert; do
    c=() v=() r=() p=() a=() b=()
    for _ in $(seq 1 "$rounds"); do
        c+=("$("$c_side" "$host" "$port" vorn_native native-pass vorn_test "$case" | cut -d' ' -f1)")
        v+=("$("$vorn_side" "$url" "$case" | cut -d' ' -f1)")
        r+=("$(VORN_BENCH_REACTOR=1 "$vorn_side" "$url" "$case" | cut -d' ' -f1)")
        p+=("$(VORN_BENCH_BUSY_POLL_US=$busy_poll_us "$vorn_side" "$url" "$case" | cut -d' ' -f1)")
        a+=("$("$async_side" "$url" "$case" | cut -d' ' -f1)")
        [ -n "$before_side" ] && b+=("$("$before_side" "$url" "$case" | cut -d' ' -f1)")
    done
    mc=$(printf '%s\n' "${c[@]}" | median)
    mv=$(printf '%s\n' "${v[@]}" | median)
    mp=$(printf '%s\n' "${p[@]}" | median)
    mr=$(printf '%s\n' "${r[@]}" | median)
    ma=$(printf '%s\n' "${a[@]}" | median)
    printf '%-8s %9.1f ms %9.1f ms %9.1f ms %9.1f ms %9.1f ms %9.2f %9.2f %9.2f %9.2f' "$case" \
        "$(bc -l <<<"$mc / 1000")" "$(bc -l <<<"$mv / 1000")" "$(bc -l <<<"$mr / 1000")" \
        "$(bc -l <<<"$mp / 1000")" "$(bc -l <<<"$ma / 1000")" "$(bc -l <<<"$mv / $mc")" \
        "$(bc -l <<<"$mr / $mc")" "$(bc -l <<<"$mp / $mc")" "$(bc -l <<<"$ma / $mc")"
    if [ -n "$before_side" ]; then
        mb=$(printf '%s\n' "${b[@]}" | median)
        printf ' %9.1f ms %9.2f' "$(bc -l <<<"$mb / 1000")" "$(bc -l <<<"$mb / $mc")"
    fi
    printf '\n'
done
