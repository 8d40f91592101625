#!/usr/bin/env bash
# The main job: builds the example client crate examples/bookshop the way a
# user of Vorn would, with every query checked at compile time, and runs it.
#
#   1. installs what it needs (scripts/install-deps.sh);
#   2. starts a throwaway MariaDB (scripts/mariadb.sh) and creates the
#      example's schema from its migrations/ with `MIGRATOR.run` (the
#      example's `migrate` binary, which holds no checked statement);
#   3. builds the crate and its tests with DATABASE_URL set, over TLS with
#      the server's certificate verified: every statement is described on the
#      server, and VORN_OFFLINE_DIR saves each description as a query-data
#      file in examples/bookshop/.vorn;
#   4. runs it with DATABASE_URL set: it migrates (nothing is pending), fills
#      the shop and prints what it reads back from the server;
#   5. shows that statements with an unknown column or a wrong argument count
#      do not compile;
#   6. builds the crate again offline (VORN_OFFLINE=true, no DATABASE_URL: the
#      build cannot reach the server) from those files alone;
#   7. runs its `#[vorn::test]` tests, built offline, against the live server:
#      each gets a database of its own, migrated and loaded with fixtures, and
#      dropped when it passes;
#   8. checks that the binary needs no ICU and no {fmt} shared library.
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

url="mysql://vorn_native:native-pass@localhost:$VORN_TEST_MARIADB_PORT/bookshop"
url+="?ssl-mode=VERIFY_IDENTITY&ssl-ca=$VORN_TEST_CERTS/ca.pem"

# The example builds against the versions the root workspace is tested with:
# its lock file starts as a copy of the root one (Cargo drops what it does not
# use and adds only what is missing).
cp "$root/Cargo.lock" "$crate/Cargo.lock"

step "schema from examples/bookshop/migrations, applied by MIGRATOR.run (src/bin/migrate.rs)"
root_sql <<'EOF'
CREATE DATABASE bookshop CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
GRANT ALL ON bookshop.* TO 'vorn_native'@'%';
GRANT ALL ON bookshop.* TO 'vorn_native'@'localhost';
-- The example's tests create and drop databases named _vorn_test_<hash>.
GRANT ALL ON `\_vorn\_test\_%`.* TO 'vorn_native'@'%';
GRANT ALL ON `\_vorn\_test\_%`.* TO 'vorn_native'@'localhost';
EOF
# The migrate binary has no checked statement: it builds before the schema
# exists. A second run finds nothing pending.
(cd "$crate" && cargo build -q -j "$jobs" --bin migrate)
DATABASE_URL=$url "$crate/target/debug/migrate"
DATABASE_URL=$url "$crate/target/debug/migrate" >/dev/null
root_sql bookshop -e 'SHOW TABLES'

# Cargo does not see environment variables that the macros read, so the
# crate itself is cleaned before each build to expand every macro again.
build() {
    (cd "$crate" && cargo clean -q -p bookshop && cargo build -j "$jobs" "$@")
}

step "build and tests checked against the live server (DATABASE_URL set, VORN_OFFLINE_DIR=examples/bookshop/.vorn)"
rm -rf "$data"
mkdir -p "$data"
(
    unset VORN_OFFLINE
    export DATABASE_URL=$url VORN_OFFLINE_DIR=$data
    build --all-targets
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

step "run the example against the server (DATABASE_URL set)"
DATABASE_URL=$url "$crate/target/debug/bookshop"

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
    build --all-targets
)
echo "main: offline build finished"

step "the example's #[vorn::test] tests, built offline, run against the server"
(
    unset VORN_OFFLINE_DIR
    # Offline wins over DATABASE_URL at build time; the tests read it when
    # they run, to create their databases.
    export VORN_OFFLINE=true DATABASE_URL=$url
    cd "$crate" && cargo test -j "$jobs" 2>&1
)
left=$(root_sql -N -e "SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name LIKE '\\_vorn\\_test\\_%'")
echo "main: test databases left on the server: $left"
[ "$left" = 0 ] || { echo "main: passing tests left their databases" >&2; exit 1; }
stop_server

step "shared libraries of the example binary"
libs=$(ldd "$crate/target/debug/bookshop")
echo "$libs"
if grep -Eq 'libicu|libfmt' <<<"$libs"; then
    echo "main: the binary needs ICU or {fmt} at run time" >&2
    exit 1
fi

echo
echo "main: examples/bookshop checked live ($saved statements described and saved), ran its statements on the server, rebuilt offline, and passed its tests on databases of their own"
