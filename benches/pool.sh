#!/usr/bin/env bash
# Pool throughput and streaming memory, in one run on the same MariaDB:
#
#   bash benches/pool.sh [ROUNDS] [SECONDS]
#
# Point selects by primary key for SECONDS (default 10) per round, rounds
# alternating between the three sides (default 3 rounds; medians reported):
#   vorn         64 tokio tasks on a MySqlPool of 16 (multi-thread runtime),
#                with the defaults (one C++ I/O thread; a connection idle
#                500 ms or more is pinged before it is lent), with 4 I/O
#                threads, with a ping before every acquire, and with the
#                I/O thread polling 300 µs after each event
#                (`set_runtime_busy_poll`), and with tokio's reactor
#                installed (`set_reactor`: the tasks' threads read)
#   mysql_async  the same on mysql_async's pool of 16
#   c-connector  MariaDB's C connector, 16 threads with one connection each
#                (prepared statement), the ceiling
# Then the peak RSS of one process streaming 10,000 and 1,000,000 rows
# through a pool. Uses the servers of the environment (scripts/mariadb.sh)
# when they run, else starts its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
rounds=${1:-3}
seconds=${2:-10}
jobs=${VORN_JOBS:-3}

echo "== building" >&2
VORN_CPP_BUILD_DIR=${VORN_CPP_BUILD_DIR:-} cargo build --release -j "$jobs" \
    --manifest-path benches/pool/Cargo.toml --target-dir "$root/target" >&2
bench=$root/target/release/vorn-pool-bench
c_bench=$root/target/c-pool-point-select
# shellcheck disable=SC2046
cc -std=c11 -D_POSIX_C_SOURCE=200809L -O2 -Wall -Wextra -o "$c_bench" bench/pool_point_select.c \
    $(mariadb_config --cflags --libs) -lpthread

if [ -z "${VORN_TEST_MARIADB_PLAIN_PORT:-}" ]; then
    export VORN_MARIADB_DIR=$root/build/bench-mariadb
    eval "$(bash scripts/mariadb.sh start)"
    trap 'bash scripts/mariadb.sh stop' EXIT
fi
host=${VORN_TEST_MARIADB_HOST:-127.0.0.1}
port=$VORN_TEST_MARIADB_PLAIN_PORT
url="mysql://vorn_native:native-pass@$host:$port/vorn_test"

"$bench" setup "$url"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
: >"$root/target/pool-bench.txt"
for round in $(seq 1 "$rounds"); do
    echo "== round $round" >&2
    echo "vorn $("$bench" vorn "$url" "$seconds")" >>"$root/target/pool-bench.txt"
    echo "vorn-4-io-threads $(VORN_BENCH_THREADS=4 "$bench" vorn "$url" "$seconds")" \
        >>"$root/target/pool-bench.txt"
    echo "vorn-ping-every-acquire $(VORN_BENCH_PING_ALWAYS=1 "$bench" vorn "$url" "$seconds")" \
        >>"$root/target/pool-bench.txt"
    echo "vorn-busy-poll $(VORN_BENCH_BUSY_POLL_US=300 "$bench" vorn "$url" "$seconds")" \
        >>"$root/target/pool-bench.txt"
    echo "vorn-reactor $(VORN_BENCH_REACTOR=1 "$bench" vorn "$url" "$seconds")" \
        >>"$root/target/pool-bench.txt"
    echo "mysql_async $("$bench" mysql_async "$url" "$seconds")" >>"$root/target/pool-bench.txt"
    echo "c-connector $("$c_bench" "$host" "$port" vorn_native native-pass vorn_test "$seconds")" \
        >>"$root/target/pool-bench.txt"
done
for side in vorn vorn-4-io-threads vorn-ping-every-acquire vorn-busy-poll vorn-reactor mysql_async c-connector; do
    echo "$side $(grep "^$side " "$root/target/pool-bench.txt" | cut -d' ' -f2 | median) queries/s"
done
for rows in 10000 1000000; do
    echo "stream $rows rows: peak RSS $("$bench" stream "$url" "$rows") KiB"
done
