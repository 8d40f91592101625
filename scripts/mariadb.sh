#!/usr/bin/env bash
# Throwaway MariaDB servers for the tests.
#
#   scripts/mariadb.sh start   start both servers; prints `export ...` lines on stdout
#   scripts/mariadb.sh env     print the `export ...` lines of running servers
#   scripts/mariadb.sh stop    stop both servers and remove their files
#
# Two servers listen on free ports of 127.0.0.1 and on their own Unix sockets:
# one with TLS (certificates made here with openssl: a test CA, a server
# certificate for localhost, 127.0.0.1 and ::1, a client certificate, and an
# unrelated second CA) and one without TLS. Everything lives in one directory,
# $VORN_MARIADB_DIR (default build/mariadb); nothing outside it is touched.
#
# Usage from a test script:
#   eval "$(bash scripts/mariadb.sh start)"; trap 'bash scripts/mariadb.sh stop' EXIT
#
# Users (all from any host of 127.0.0.1 / localhost):
#   vorn_native / native-pass   mysql_native_password, all rights on vorn_test
#   vorn_nopass / (none)        no password
#   vorn_ssl    / ssl-pass      REQUIRE SSL
#   vorn_x509   / x509-pass     REQUIRE X509 (a client certificate of the test CA)
#   vorn_count  / count-pass    used only by the connection-count test
#   vorn_ed     / ed-pass       client_ed25519 (a plugin this client does not speak)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=${VORN_MARIADB_DIR:-$root/build/mariadb}

log() { printf 'mariadb.sh: %s\n' "$*" >&2; }

install_server() {
    if command -v mariadbd >/dev/null 2>&1 || [ -x /usr/sbin/mariadbd ]; then return; fi
    log "installing mariadb-server from Debian's packages"
    local sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq >&2
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends mariadb-server mariadb-client openssl >&2
}

mariadbd_bin() { command -v mariadbd 2>/dev/null || echo /usr/sbin/mariadbd; }

free_port() {
    python3 - <<'EOF' 2>/dev/null && return
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
EOF
    # Without python: probe random ports until one refuses connections.
    local port
    for _ in $(seq 1 200); do
        port=$((20000 + RANDOM % 30000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
    done
    log "no free port found"; return 1
}

make_certs() {
    local c=$dir/certs
    mkdir -p "$c"
    (
        cd "$c"
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vorn Test CA" \
            -keyout ca-key.pem -out ca.pem 2>/dev/null
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vorn Other CA" \
            -keyout other-ca-key.pem -out other-ca.pem 2>/dev/null
        cat >server-ext.cnf <<'EOF'
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
EOF
        cat >client-ext.cnf <<'EOF'
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = clientAuth
EOF
        openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
            -keyout server-key.pem -out server.csr 2>/dev/null
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial \
            -days 2 -extfile server-ext.cnf -out server-cert.pem 2>/dev/null
        openssl req -newkey rsa:2048 -nodes -subj "/CN=vorn_x509" \
            -keyout client-key.pem -out client.csr 2>/dev/null
        openssl x509 -req -in client.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial \
            -days 2 -extfile client-ext.cnf -out client-cert.pem 2>/dev/null
        rm -f ./*.csr ./*.srl
    )
}

# start_one NAME PORT [extra mariadbd options...]
start_one() {
    local name=$1 port=$2
    shift 2
    local data=$dir/$name/data sock=$dir/$name/mysqld.sock tmp=$dir/$name/tmp
    # A temporary directory of its own: servers bootstrapped at the same time
    # in a shared one collide on their temporary tables.
    mkdir -p "$data" "$tmp"
    mariadb-install-db --no-defaults --user=root --datadir="$data" --tmpdir="$tmp" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/$name/install.log" 2>&1 \
        || { cat "$dir/$name/install.log" >&2; return 1; }
    "$(mariadbd_bin)" --no-defaults --user=root --datadir="$data" --tmpdir="$tmp" \
        --port="$port" --bind-address=127.0.0.1 --socket="$sock" \
        --pid-file="$dir/$name/mysqld.pid" --log-error="$dir/$name/error.log" \
        --skip-name-resolve --innodb-buffer-pool-size=32M --max-connections=500 \
        --plugin-load-add=auth_ed25519 --max-allowed-packet=64M "$@" >/dev/null 2>&1 &
    local i
    for i in $(seq 1 300); do
        if mariadb --no-defaults -uroot --socket="$sock" -e 'SELECT 1' >/dev/null 2>&1; then return; fi
        sleep 0.1
    done
    log "server $name did not start:"
    tail -n 30 "$dir/$name/error.log" >&2
    return 1
}

setup_sql() {
    cat <<'EOF'
CREATE DATABASE vorn_test;
CREATE TABLE vorn_test.items (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(64) NOT NULL,
  note TEXT NULL,
  price DECIMAL(10,2) NULL
);
INSERT INTO vorn_test.items (name, note, price) VALUES ('a', NULL, 1.50), ('b', 'x', NULL);
EOF
    local host
    for host in '%' 'localhost'; do
        cat <<EOF
CREATE USER 'vorn_native'@'$host' IDENTIFIED BY 'native-pass';
GRANT ALL ON vorn_test.* TO 'vorn_native'@'$host';
CREATE USER 'vorn_nopass'@'$host';
GRANT ALL ON vorn_test.* TO 'vorn_nopass'@'$host';
CREATE USER 'vorn_ssl'@'$host' IDENTIFIED BY 'ssl-pass' REQUIRE SSL;
GRANT ALL ON vorn_test.* TO 'vorn_ssl'@'$host';
CREATE USER 'vorn_x509'@'$host' IDENTIFIED BY 'x509-pass' REQUIRE X509;
GRANT ALL ON vorn_test.* TO 'vorn_x509'@'$host';
CREATE USER 'vorn_count'@'$host' IDENTIFIED BY 'count-pass';
GRANT ALL ON vorn_test.* TO 'vorn_count'@'$host';
GRANT PROCESS ON *.* TO 'vorn_count'@'$host';
CREATE USER 'vorn_ed'@'$host' IDENTIFIED VIA ed25519 USING PASSWORD('ed-pass');
EOF
    done
}

print_env() {
    [ -f "$dir/ports" ] || { log "no servers running in $dir"; return 1; }
    # shellcheck disable=SC1091
    . "$dir/ports"
    cat <<EOF
export VORN_TEST_MARIADB_HOST=127.0.0.1
export VORN_TEST_MARIADB_PORT=$tls_port
export VORN_TEST_MARIADB_SOCKET=$dir/tls/mysqld.sock
export VORN_TEST_MARIADB_PLAIN_PORT=$plain_port
export VORN_TEST_MARIADB_PLAIN_SOCKET=$dir/plain/mysqld.sock
export VORN_TEST_CERTS=$dir/certs
EOF
}

stop_all() {
    local name pid i
    for name in tls plain; do
        [ -f "$dir/$name/mysqld.pid" ] || continue
        pid=$(cat "$dir/$name/mysqld.pid")
        kill "$pid" 2>/dev/null || true
        for i in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    done
    rm -rf "$dir"
}

case ${1:-} in
start)
    install_server
    if [ -f "$dir/ports" ]; then stop_all; fi
    rm -rf "$dir"
    mkdir -p "$dir"
    make_certs
    tls_port=$(free_port)
    start_one tls "$tls_port" --ssl-ca="$dir/certs/ca.pem" \
        --ssl-cert="$dir/certs/server-cert.pem" --ssl-key="$dir/certs/server-key.pem"
    plain_port=$(free_port)
    start_one plain "$plain_port" --skip-ssl
    printf 'tls_port=%s\nplain_port=%s\n' "$tls_port" "$plain_port" >"$dir/ports"
    for name in tls plain; do
        setup_sql | mariadb --no-defaults -uroot --socket="$dir/$name/mysqld.sock"
    done
    log "servers up: TLS on 127.0.0.1:$tls_port, plain on 127.0.0.1:$plain_port"
    print_env
    ;;
env) print_env ;;
stop) stop_all ;;
*)
    echo "usage: $0 start|env|stop" >&2
    exit 2
    ;;
esac
