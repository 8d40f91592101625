#!/usr/bin/env bash
# The main job: builds the example client crate examples/bookshop the way a
# user of Vorn would, with every query checked at compile time.
#
#   1. installs what it needs (scripts/install-deps.sh);
#   2. starts a throwaway MariaDB (scripts/mariadb.sh) and creates the
#      example's schema from its migrations/, in version order;
#   3. builds the crate with DATABASE_URL set, over TLS with the server's
#      certificate verified: every statement is described on the server, and
#      VORN_OFFLINE_DIR saves each description as a query-data file in
#      examples/bookshop/.vorn;
#   4. shows that statements with an unknown column or a wrong argument count
#      do not compile;
#   5. builds the crate again offline (VORN_OFFLINE=true, no DATABASE_URL: the
#      build cannot reach the server) from those files alone and runs its
#      tests;
#   6. runs it with DATABASE_URL set: it connects over TLS, runs its
#      statements and prints the rows it reads back;
#   7. checks that the binary needs no ICU and no {fmt} shared library.
# The server is stopped and its files removed on every exit.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${VORN_JOBS:-$(nproc)}
crate=$root/examples/bookshop
data=$crate/.vorn
export VORN_MARIADB_DIR=$root/build/main-mariadb
export CARGO_TARGET_DIR=$crate/target

step() { printf '\n==== %s\n' "$*"; }

step "dependencies"
bash scripts/install-deps.sh

step "throwaway MariaDB"
eval "$(bash scripts/mariadb.sh start)"
server_up=1
stop_server() {
    if [ "$server_up" = 1 ]; then
        bash scripts/mariadb.sh stop
        server_up=0
    fi
}
trap stop_server EXIT
root_sql() { mariadb --no-defaults -uroot --socket="$VORN_TEST_MARIADB_SOCKET" "$@"; }

step "schema from examples/bookshop/migrations"
root_sql <<'EOF'
CREATE DATABASE bookshop CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
GRANT ALL ON bookshop.* TO 'vorn_native'@'%';
GRANT ALL ON bookshop.* TO 'vorn_native'@'localhost';
EOF
# Migration files are <version>_<description>.sql (or .up.sql; .down.sql files
# undo and are not applied), applied by ascending version.
migrations=$(cd "$crate/migrations" && ls | grep -E '^-?[0-9]+_.*\.sql$' | grep -v '\.down\.sql$' | sort -t_ -k1,1n -s || true)
[ -n "$migrations" ] || { echo "main: no migrations found" >&2; exit 1; }
while IFS= read -r file; do
    echo "applying $file"
    root_sql bookshop <"$crate/migrations/$file"
done <<<"$migrations"
root_sql bookshop -e 'SHOW TABLES'

url="mysql://vorn_native:native-pass@localhost:$VORN_TEST_MARIADB_PORT/bookshop"
url+="?ssl-mode=VERIFY_IDENTITY&ssl-ca=$VORN_TEST_CERTS/ca.pem"

# The example builds against the versions the root workspace is tested with:
# its lock file starts as a copy of the root one (Cargo drops what it does not
# use and adds only what is missing).
cp "$root/Cargo.lock" "$crate/Cargo.lock"

# Cargo does not see environment variables that the macros read, so the
# crate itself is cleaned before each build to expand every macro again.
build() {
    (cd "$crate" && cargo clean -q -p bookshop && cargo build -j "$jobs" "$@")
}

step "build checked against the live server (DATABASE_URL set, VORN_OFFLINE_DIR=examples/bookshop/.vorn)"
rm -rf "$data"
mkdir -p "$data"
(
    unset VORN_OFFLINE
    export DATABASE_URL=$url VORN_OFFLINE_DIR=$data
    build
)
echo "main: live build finished; saved query data:"
saved=0
for file in "$data"/query-*.json; do
    [ -e "$file" ] || continue
    saved=$((saved + 1))
    sql=$(sed -n 's/^  "query": "\(.*\)",$/\1/p' "$file")
    printf '  %s\n      %s\n' "${file#"$root"/}" "$sql"
done
[ "$saved" -gt 0 ] || { echo "main: the live build saved no query data" >&2; exit 1; }
echo "main: $saved query-data files"

step "statements the checks must reject (built with --cfg bookshop_broken)"
broken_log=$root/build/main-broken.log
mkdir -p "$root/build"
if (cd "$crate" && env -u VORN_OFFLINE -u VORN_OFFLINE_DIR DATABASE_URL="$url" \
    cargo rustc -q -j "$jobs" --bin bookshop -- --cfg bookshop_broken) >"$broken_log" 2>&1; then
    echo "main: the broken statements compiled" >&2
    exit 1
fi
for expected in "Unknown column 'isbn'" "expected 2 parameters, got 1"; do
    if ! grep -qF "$expected" "$broken_log"; then
        echo "main: no error \"$expected\" in:" >&2
        cat "$broken_log" >&2
        exit 1
    fi
    echo "rejected as expected: $(grep -F "$expected" "$broken_log" | head -n 1 | sed 's/^ *//')"
done

step "offline build from the saved data (VORN_OFFLINE=true, no DATABASE_URL)"
(
    unset DATABASE_URL VORN_OFFLINE_DIR
    export VORN_OFFLINE=true
    build
)
echo "main: offline build finished"

step "the example's tests, built offline"
(
    unset DATABASE_URL VORN_OFFLINE_DIR
    export VORN_OFFLINE=true
    cd "$crate" && cargo test -j "$jobs" 2>&1
)

step "run the example against the server (DATABASE_URL set)"
DATABASE_URL=$url "$crate/target/debug/bookshop"
stop_server

step "shared libraries of the example binary"
libs=$(ldd "$crate/target/debug/bookshop")
echo "$libs"
if grep -Eq 'libicu|libfmt' <<<"$libs"; then
    echo "main: the binary needs ICU or {fmt} at run time" >&2
    exit 1
fi

echo
echo "main: examples/bookshop checked live ($saved statements described and saved), rebuilt offline, and ran its statements on the server"
