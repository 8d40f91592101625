#!/usr/bin/env bash
# A MariaDB server whose TLS certificates are made here, independently of
# scripts/mariadb.sh, for the TLS verification test.
#
#   tls_server.sh start DIR      make certificates, start the server; prints its TCP port
#   tls_server.sh use DIR NAME   serve the certificate set NAME (reloaded with FLUSH SSL)
#   tls_server.sh stop DIR       stop the server and remove DIR
#
# Certificates in DIR/certs (all valid for a day unless said otherwise):
#   root.pem           root CA (EC P-256), the one clients should trust
#   intermediate.pem   intermediate CA signed by root.pem
#   bundle.pem         root.pem and intermediate.pem in one file
#   unrelated.pem      a second root CA that signed nothing here
#   selfsigned.pem     the "selfsigned" set's certificate, to trust directly
# Server certificate sets (DIR/certs/<name>-cert.pem and -key.pem):
#   chain       leaf signed by the intermediate, sent with the intermediate;
#               names db.vorn.test, *.wild.vorn.test, 127.0.0.1
#   leaf-only   the same leaf, sent without the intermediate
#   cn-only     signed by the intermediate, CN=db.vorn.test and no subjectAltName
#   client-eku  signed by the intermediate but only for client authentication
#   expired     signed by the intermediate, expired in 2020
#   selfsigned  a self-signed certificate for 127.0.0.1
# Client certificates (the server trusts root.pem for them):
#   client-cert.pem     CN=client, signed by the intermediate, with the chain;
#                       keys client-key.pem (PKCS#8), client-sec1-key.pem (SEC1)
#   client-rsa-cert.pem the same for an RSA key in PKCS#1 form, client-rsa-key.pem
#   rogue.pem           CN=rogue, signed by the unrelated CA, key rogue-key.pem
# The server takes packets of up to 64 MiB.
# Users (from 127.0.0.1 and localhost): vorn_tls / tls-pass, and vorn_cert
# without a password, which needs the CN=client certificate of the intermediate.
set -euo pipefail

cmd=${1:?usage: tls_server.sh start|use|stop DIR [NAME]}
dir=${2:?missing DIR}

log() { printf 'tls_server.sh: %s\n' "$*" >&2; }

mariadbd_bin() { command -v mariadbd 2>/dev/null || echo /usr/sbin/mariadbd; }

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

ec_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

# sign NAME ISSUER EXTENSIONS: a certificate for NAME-key.pem signed by ISSUER.
sign() {
    local name=$1 issuer=$2 ext=$3
    ec_key "$name-key.pem"
    openssl req -new -key "$name-key.pem" -subj "/CN=$name" -out "$name.csr" 2>/dev/null
    printf '%b\n' "$ext" >"$name.ext"
    openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer-key.pem" -CAcreateserial \
        -days 1 -extfile "$name.ext" -out "$name.pem" 2>/dev/null
}

make_certs() {
    mkdir -p "$dir/certs"
    cd "$dir/certs"
    local ca_ext='basicConstraints = critical, CA:TRUE, pathlen:0\nkeyUsage = critical, keyCertSign, cRLSign'
    local server_ext='basicConstraints = CA:FALSE\nkeyUsage = digitalSignature\nextendedKeyUsage = serverAuth'
    for root in root unrelated; do
        ec_key "$root-key.pem"
        openssl req -x509 -new -key "$root-key.pem" -subj "/CN=Independent $root CA" -days 1 \
            -addext 'basicConstraints = critical, CA:TRUE' -addext 'keyUsage = critical, keyCertSign, cRLSign' \
            -out "$root.pem" 2>/dev/null
    done
    sign intermediate root "$ca_ext"
    cat root.pem intermediate.pem >bundle.pem

    sign leaf intermediate "$server_ext\nsubjectAltName = DNS:db.vorn.test, DNS:*.wild.vorn.test, IP:127.0.0.1"
    cat leaf.pem intermediate.pem >chain-cert.pem
    cp leaf-key.pem chain-key.pem
    cp leaf.pem leaf-only-cert.pem
    cp leaf-key.pem leaf-only-key.pem

    # Only a subject common name, no subjectAltName: names are never taken
    # from the subject, so this certificate is valid for no host name at all.
    ec_key cn-only-key.pem
    openssl req -new -key cn-only-key.pem -subj "/CN=db.vorn.test" -out cn-only.csr 2>/dev/null
    printf '%b\n' "$server_ext" >cn-only.ext
    openssl x509 -req -in cn-only.csr -CA intermediate.pem -CAkey intermediate-key.pem -CAcreateserial \
        -days 1 -extfile cn-only.ext -out cn-only.pem 2>/dev/null
    cat cn-only.pem intermediate.pem >cn-only-cert.pem

    sign client-eku intermediate \
        'basicConstraints = CA:FALSE\nextendedKeyUsage = clientAuth\nsubjectAltName = IP:127.0.0.1'
    cat client-eku.pem intermediate.pem >client-eku-cert.pem

    # An expired certificate needs explicit dates, which only `openssl ca` takes.
    ec_key expired-key.pem
    openssl req -new -key expired-key.pem -subj "/CN=expired" -out expired.csr 2>/dev/null
    mkdir -p ca-db
    : >ca-db/index.txt
    cat >ca-db/ca.cnf <<EOF
[ca]
default_ca = test
[test]
database = $dir/certs/ca-db/index.txt
new_certs_dir = $dir/certs/ca-db
serial = $dir/certs/ca-db/serial
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
[ext]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = DNS:db.vorn.test, IP:127.0.0.1
EOF
    echo 01 >ca-db/serial
    openssl ca -batch -config ca-db/ca.cnf -cert intermediate.pem -keyfile intermediate-key.pem \
        -startdate 20200101000000Z -enddate 20200102000000Z -extensions ext \
        -in expired.csr -out expired.pem >/dev/null 2>&1
    cat expired.pem intermediate.pem >expired-cert.pem

    ec_key selfsigned-key.pem
    openssl req -x509 -new -key selfsigned-key.pem -subj "/CN=selfsigned" -days 1 \
        -addext 'subjectAltName = IP:127.0.0.1' -addext 'basicConstraints = CA:FALSE' \
        -out selfsigned.pem 2>/dev/null
    cp selfsigned.pem selfsigned-cert.pem

    # Client certificates: signed by the intermediate (the file holds the
    # chain) with the key in PKCS#8, SEC1 and PKCS#1 (RSA) form, and one from
    # the unrelated CA.
    local client_ext='basicConstraints = CA:FALSE\nkeyUsage = digitalSignature\nextendedKeyUsage = clientAuth'
    sign client intermediate "$client_ext"
    cat client.pem intermediate.pem >client-cert.pem
    openssl ec -in client-key.pem -out client-sec1-key.pem 2>/dev/null
    openssl genrsa -traditional -out client-rsa-key.pem 2048 2>/dev/null
    openssl req -new -key client-rsa-key.pem -subj "/CN=client" -out client-rsa.csr 2>/dev/null
    printf '%b\n' "$client_ext" >client-rsa.ext
    openssl x509 -req -in client-rsa.csr -CA intermediate.pem -CAkey intermediate-key.pem -CAcreateserial \
        -days 1 -extfile client-rsa.ext -out client-rsa.pem 2>/dev/null
    cat client-rsa.pem intermediate.pem >client-rsa-cert.pem
    sign rogue unrelated "$client_ext"
    rm -f ./*.csr ./*.srl ./*.ext
    cd - >/dev/null
}

use_set() {
    local name=$1
    cp "$dir/certs/$name-cert.pem" "$dir/active-cert.pem"
    cp "$dir/certs/$name-key.pem" "$dir/active-key.pem"
    if [ -S "$dir/mysqld.sock" ]; then
        mariadb --no-defaults -uroot --socket="$dir/mysqld.sock" -e 'FLUSH SSL'
    fi
}

case $cmd in
start)
    rm -rf "$dir"
    # Its own temporary directory: servers bootstrapped at the same time in a
    # shared one collide on their temporary tables.
    mkdir -p "$dir/data" "$dir/tmp"
    make_certs
    use_set chain
    mariadb-install-db --no-defaults --user="$(id -un)" --datadir="$dir/data" --tmpdir="$dir/tmp" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 \
        || { cat "$dir/install.log" >&2; exit 1; }
    # The port is free when chosen but may be taken (by another test's
    # outgoing connection, say) before the server binds it; the server then
    # exits, and another port is tried.
    for _attempt in 1 2 3 4 5; do
        port=$(free_port)
        "$(mariadbd_bin)" --no-defaults --user="$(id -un)" --datadir="$dir/data" --tmpdir="$dir/tmp" --port="$port" \
            --bind-address=127.0.0.1 --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" \
            --log-error="$dir/error.log" --skip-name-resolve --innodb-buffer-pool-size=16M --max-allowed-packet=64M \
            --ssl-cert="$dir/active-cert.pem" --ssl-key="$dir/active-key.pem" --ssl-ca="$dir/certs/root.pem" \
            >/dev/null 2>&1 &
        server=$!
        for _ in $(seq 1 900); do
            if mariadb --no-defaults -uroot --socket="$dir/mysqld.sock" -e 'SELECT 1' >/dev/null 2>&1; then
                mariadb --no-defaults -uroot --socket="$dir/mysqld.sock" <<'EOF'
CREATE USER 'vorn_tls'@'%' IDENTIFIED BY 'tls-pass';
CREATE USER 'vorn_tls'@'localhost' IDENTIFIED BY 'tls-pass';
CREATE USER 'vorn_cert'@'%' REQUIRE SUBJECT '/CN=client' AND ISSUER '/CN=intermediate';
CREATE USER 'vorn_cert'@'localhost' REQUIRE SUBJECT '/CN=client' AND ISSUER '/CN=intermediate';
EOF
                echo "$port"
                exit 0
            fi
            kill -0 "$server" 2>/dev/null || break
            sleep 0.1
        done
        # Still running but never ready: another port would not help.
        kill -0 "$server" 2>/dev/null && break
    done
    log "server did not start:"
    tail -n 30 "$dir/error.log" >&2
    exit 1
    ;;
use) use_set "${3:?missing NAME}" ;;
stop)
    if [ -f "$dir/mysqld.pid" ]; then
        pid=$(cat "$dir/mysqld.pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
    ;;
*)
    log "unknown command $cmd"
    exit 2
    ;;
esac
