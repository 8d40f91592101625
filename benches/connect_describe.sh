#!/usr/bin/env bash
# Connect and describe: Vorn's MySQL client against MariaDB's C connector, on
# the same throwaway MariaDB servers (on 127.0.0.1), in one run.
#
#   bash benches/connect_describe.sh [ROUNDS]
#
# Each side runs ROUNDS times (default 3), alternating, and the median of its
# rounds is reported:
#   connect        open a connection (plain TCP, handshake, login, the
#                  session setup statement) and close it; 200 per round
#   connect-socket the same through the server's Unix socket
#   connect-tls    the same over TLS, the server's certificate verified
#                  against the test CA; 200 per round
#   first-tls      a whole process that makes one such TLS connection (start
#                  and exit included): the first connect of a process
#   describe1000   describe 1,000 distinct statements on one open connection
#                  (prepare, read parameter count and column definitions,
#                  close the statement); 5 passes per round
# Times are wall-clock (the server's share included) and the client
# process's CPU time. Nothing but loopback traffic; every loop is bounded.
# With VORN_BENCH_CALLGRIND=1, each side's client instructions per connect
# and per describe are counted under callgrind as well (a process with one
# connect against one with 21, so start-up cancels out).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
rounds=${1:-3}
jobs=${VORN_JOBS:-8}
build=$root/build/bench
export VORN_MARIADB_DIR=$root/build/bench-mariadb

bash scripts/install-deps.sh

echo "== building the benchmark programs"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=OFF \
    -DVORN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target vorn-mysql-bench-connect_describe >/dev/null
ours=$build/vorn-mysql/vorn-mysql-bench-connect_describe
theirs=$build/c-connector-connect-describe
# shellcheck disable=SC2046
cc -std=c11 -D_POSIX_C_SOURCE=200809L -O2 -Wall -Wextra -o "$theirs" bench/connect_describe.c \
    $(mariadb_config --cflags --libs)

echo "== starting MariaDB"
eval "$(bash scripts/mariadb.sh start)"
trap 'bash scripts/mariadb.sh stop' EXIT
host=$VORN_TEST_MARIADB_HOST
port=$VORN_TEST_MARIADB_PLAIN_PORT
tls_port=$VORN_TEST_MARIADB_PORT
ca=$VORN_TEST_CERTS/ca.pem
export VORN_BENCH_URL="mysql://vorn_native:native-pass@$host:$port/vorn_test"
export VORN_BENCH_TLS_URL="mysql://vorn_native:native-pass@$host:$tls_port/vorn_test?ssl-mode=VERIFY_IDENTITY&ssl-ca=$ca"
socket=$VORN_TEST_MARIADB_PLAIN_SOCKET
export VORN_BENCH_SOCKET_URL="mysql://vorn_native:native-pass@localhost/vorn_test?socket=$socket"
echo "server: $(mariadb --no-defaults -uroot --socket="$VORN_TEST_MARIADB_PLAIN_SOCKET" -N -e 'SELECT VERSION()')," \
    "plain TCP on $host:$port, TLS on $host:$tls_port"

results=$(mktemp)
trap 'rm -f "$results"; bash scripts/mariadb.sh stop' EXIT

# Lines "<side> <measure> <wall> <cpu>" in $results; wall and cpu in us for
# the connects, in ms for describe1000.
run_ours() {
    local csv
    csv=$("$ours" --benchmark_format=csv 2>/dev/null)
    if grep -q ',true,' <<<"$csv"; then
        echo "vorn benchmark failed:" >&2
        echo "$csv" >&2
        exit 1
    fi
    awk -F, '
        /^"BM_Connect\// { printf "vorn connect %s %s\n", $3, $4 }
        /^"BM_ConnectSocket\// { printf "vorn connect-socket %s %s\n", $3, $4 }
        /^"BM_ConnectTls\// { printf "vorn connect-tls %s %s\n", $3, $4 }
        /^"BM_Describe1000\// { printf "vorn describe1000 %s %s\n", $3, $4 }
    ' <<<"$csv" >>"$results"
}
theirs_args=("$host" "$port" vorn_native native-pass vorn_test "$tls_port" "$ca" "$socket")
run_theirs() {
    "$theirs" "${theirs_args[@]}" | awk '{ printf "c %s %s %s\n", $2, $4, $5 }' >>"$results"
}
# One TLS connect in a process of its own: wall and CPU (user + system) of
# the whole process, in us.
run_first() { # side command...
    local side=$1 start end
    shift
    start=$(date +%s%N)
    TIMEFORMAT='%U %S'
    local cpu
    cpu=$({ time VORN_BENCH_CONNECTS=1 VORN_BENCH_ONLY=connect-tls "$@" >/dev/null 2>&1; } 2>&1)
    end=$(date +%s%N)
    awk -v side="$side" -v wall=$(((end - start) / 1000)) -v cpu="$cpu" \
        'BEGIN { split(cpu, t, " "); printf "%s first-tls %d %.0f\n", side, wall, (t[1] + t[2]) * 1e6 }' >>"$results"
}

echo "== $rounds rounds per side"
for round in $(seq 1 "$rounds"); do
    run_ours
    run_theirs
    run_first vorn "$ours" --benchmark_filter='BM_ConnectTls/'
    run_first c "$theirs" "${theirs_args[@]}"
    echo "round $round done"
done

median() { # side measure column
    awk -v side="$1" -v measure="$2" -v col="$3" '$1 == side && $2 == measure { print $col }' "$results" |
        sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
echo "== results (median of $rounds rounds)"
printf '%-48s %15s %15s %9s\n' "measure" "Vorn" "C connector" "Vorn / C"
for measure in connect connect-socket connect-tls first-tls describe1000; do
    unit=us
    case $measure in
    connect) label="connect + setup, per connection" ;;
    connect-socket) label="socket connect + setup, per connection" ;;
    connect-tls) label="TLS connect + setup, per connection" ;;
    first-tls) label="process with one TLS connect" ;;
    describe1000)
        unit=ms
        label="describe 1,000 statements"
        ;;
    esac
    for col in 3 4; do
        kind=wall
        [ "$col" = 4 ] && kind="client CPU"
        a=$(median vorn "$measure" "$col")
        b=$(median c "$measure" "$col")
        ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
        printf '%-48s %12.2f %-2s %12.2f %-2s %9s\n' "$label ($kind)" "$a" "$unit" "$b" "$unit" "$ratio"
    done
done

if [ "${VORN_BENCH_CALLGRIND:-0}" = 1 ]; then
    echo
    echo "== client instructions (callgrind)"
    instructions() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 | awk '/refs:/ { gsub(",", "", $NF); print $NF }'; }
    printf '%-34s %15s %15s %9s\n' "measure" "Vorn" "C connector" "Vorn / C"
    for pair in connect:BM_Connect/ connect-socket:BM_ConnectSocket/ connect-tls:BM_ConnectTls/ describe1000:BM_Describe; do
        measure=${pair%%:*} filter=${pair#*:}
        declare -A count=()
        for n in 1 21; do
            count[vorn$n]=$(VORN_BENCH_CONNECTS=$n VORN_BENCH_ROUNDS=$n instructions "$ours" --benchmark_filter="$filter")
            count[c$n]=$(VORN_BENCH_CONNECTS=$n VORN_BENCH_ROUNDS=$n VORN_BENCH_ONLY=$measure instructions "$theirs" "${theirs_args[@]}")
        done
        a=$(((count[vorn21] - count[vorn1]) / 20)) b=$(((count[c21] - count[c1]) / 20))
        printf '%-34s %15s %15s %9s\n' "$measure, per connect or 1,000 describes" "$a" "$b" \
            "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
        printf '%-34s %15s %15s %9s\n' "$measure, process with 1" "${count[vorn1]}" "${count[c1]}" \
            "$(awk -v a="${count[vorn1]}" -v b="${count[c1]}" 'BEGIN { printf "%.2f", a / b }')"
    done
fi
