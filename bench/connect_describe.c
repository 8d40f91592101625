/*
 * The same work as vorn-mysql's connect_describe benchmark, done with
 * MariaDB's C connector, so that the two can be compared on one server:
 *
 *   connect:  open a connection (TCP, handshake, login), run the same session
 *             setup statement, close it; 200 times.
 *   connect-tls: the same with TLS and the server's certificate verified
 *             against a CA file, when a TLS port is given.
 *   connect-socket: the same as connect through the server's Unix socket,
 *             when a socket path is given.
 *   describe: on one connection, prepare each of the same 1,000 distinct
 *             statements, read its parameter count and result metadata, and
 *             close it; 5 rounds.
 *
 * Usage: connect_describe HOST PORT USER PASSWORD DATABASE [TLS_PORT CA_FILE [SOCKET]]
 * The described statements read the table `items`. VORN_BENCH_CONNECTS and
 * VORN_BENCH_ROUNDS override the counts, VORN_BENCH_ONLY names the one
 * measurement to run (1 connect of one kind is the first connect of a
 * process).
 * Prints one line per measurement, wall-clock and process CPU time:
 *   c-connector connect <iterations> <wall us per connection> <cpu us per connection>
 *   c-connector connect-tls <iterations> <wall us per connection> <cpu us per connection>
 *   c-connector connect-socket <iterations> <wall us per connection> <cpu us per connection>
 *   c-connector describe1000 <rounds> <wall ms per 1,000 statements> <cpu ms per 1,000 statements>
 */
#include <mysql.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { CONNECTS = 200, STATEMENTS = 1000, DESCRIBE_ROUNDS = 5, SQL_MAX = 256 };

static const char SETUP[] =
    "SET sql_mode=(SELECT CONCAT(@@sql_mode, ',PIPES_AS_CONCAT,NO_ENGINE_SUBSTITUTION')),"
    "time_zone='+00:00',NAMES utf8mb4 COLLATE utf8mb4_unicode_ci;";

struct target {
    const char* host;
    unsigned int port;
    const char* user;
    const char* password;
    const char* database;
    const char* ca_file; /* TLS with the server certificate verified; NULL: plain TCP */
    const char* socket;  /* the Unix socket instead of TCP; NULL: TCP */
};

static int connects = CONNECTS, rounds = DESCRIBE_ROUNDS;
static const char* only = NULL;

/* Whether measurement `name` runs. */
static int selected(const char* name) {
    return only == NULL || strcmp(only, name) == 0;
}

static int env_count(const char* name, int fallback) {
    const char* value = getenv(name);
    int n = value != NULL ? atoi(value) : 0;
    return n > 0 ? n : fallback;
}

static double clock_seconds(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Wall-clock and CPU seconds at one moment. */
struct stamp {
    double wall;
    double cpu;
};

static struct stamp now(void) {
    struct stamp s = {clock_seconds(CLOCK_MONOTONIC), clock_seconds(CLOCK_PROCESS_CPUTIME_ID)};
    return s;
}

/* A ready connection with the setup statement run, or NULL after printing why. */
static MYSQL* open_connection(const struct target* t) {
    MYSQL* conn = mysql_init(NULL);
    if (conn == NULL) {
        fprintf(stderr, "mysql_init failed\n");
        return NULL;
    }
    unsigned int protocol = t->socket != NULL ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
    mysql_optionsv(conn, MYSQL_OPT_PROTOCOL, &protocol);
    my_bool tls = t->ca_file != NULL;
    mysql_optionsv(conn, MYSQL_OPT_SSL_ENFORCE, &tls);
    if (tls) {
        mysql_optionsv(conn, MYSQL_OPT_SSL_CA, t->ca_file);
        mysql_optionsv(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &tls);
    }
    if (mysql_real_connect(conn, t->host, t->user, t->password, t->database, t->port, t->socket, 0) == NULL) {
        fprintf(stderr, "connect failed: %s\n", mysql_error(conn));
        mysql_close(conn);
        return NULL;
    }
    if (t->ca_file != NULL && mysql_get_ssl_cipher(conn) == NULL) {
        fprintf(stderr, "connected without TLS\n");
        mysql_close(conn);
        return NULL;
    }
    if (mysql_query(conn, SETUP) != 0) {
        fprintf(stderr, "setup statement failed: %s\n", mysql_error(conn));
        mysql_close(conn);
        return NULL;
    }
    return conn;
}

static int bench_connect(const struct target* t, const char* name) {
    struct stamp start = now();
    for (int i = 0; i < connects; ++i) {
        MYSQL* conn = open_connection(t);
        if (conn == NULL) return 1;
        mysql_close(conn);
    }
    struct stamp end = now();
    printf("c-connector %s %d %.1f %.1f\n", name, connects, (end.wall - start.wall) * 1e6 / connects,
           (end.cpu - start.cpu) * 1e6 / connects);
    return 0;
}

/* Prepares, reads the metadata of and closes one statement; 0 on success. */
static int describe(MYSQL* conn, const char* sql) {
    MYSQL_STMT* stmt = mysql_stmt_init(conn);
    if (stmt == NULL) {
        fprintf(stderr, "mysql_stmt_init failed: %s\n", mysql_error(conn));
        return 1;
    }
    if (mysql_stmt_prepare(stmt, sql, (unsigned long)strlen(sql)) != 0) {
        fprintf(stderr, "prepare failed: %s\n", mysql_stmt_error(stmt));
        mysql_stmt_close(stmt);
        return 1;
    }
    unsigned long params = mysql_stmt_param_count(stmt);
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    unsigned int columns = meta != NULL ? mysql_num_fields(meta) : 0;
    unsigned int not_null = 0;
    if (meta != NULL) {
        MYSQL_FIELD* fields = mysql_fetch_fields(meta);
        for (unsigned int c = 0; c < columns; ++c) not_null += (fields[c].flags & NOT_NULL_FLAG) != 0;
        mysql_free_result(meta);
    }
    mysql_stmt_close(stmt);
    if (params != 2 || columns != 3 || not_null > columns) {
        fprintf(stderr, "unexpected shape for %s: %lu parameters, %u columns\n", sql, params, columns);
        return 1;
    }
    return 0;
}

static int bench_describe(const struct target* t) {
    static char sql[STATEMENTS][SQL_MAX];
    for (int i = 0; i < STATEMENTS; ++i) {
        snprintf(sql[i], SQL_MAX,
                 "SELECT id AS id_%d, name, note FROM items WHERE id > ? AND name <> ? LIMIT %d", i + 1,
                 i + 1);
    }
    MYSQL* conn = open_connection(t);
    if (conn == NULL) return 1;
    struct stamp start = now();
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < STATEMENTS; ++i) {
            if (describe(conn, sql[i]) != 0) {
                mysql_close(conn);
                return 1;
            }
        }
    }
    struct stamp end = now();
    mysql_close(conn);
    printf("c-connector describe1000 %d %.2f %.2f\n", rounds, (end.wall - start.wall) * 1e3 / rounds,
           (end.cpu - start.cpu) * 1e3 / rounds);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 6 && argc != 8 && argc != 9) {
        fprintf(stderr, "usage: %s HOST PORT USER PASSWORD DATABASE [TLS_PORT CA_FILE [SOCKET]]\n", argv[0]);
        return 2;
    }
    connects = env_count("VORN_BENCH_CONNECTS", CONNECTS);
    rounds = env_count("VORN_BENCH_ROUNDS", DESCRIBE_ROUNDS);
    only = getenv("VORN_BENCH_ONLY");
    struct target t = {argv[1], (unsigned int)strtoul(argv[2], NULL, 10), argv[3], argv[4], argv[5], NULL, NULL};
    if (mysql_library_init(0, NULL, NULL) != 0) {
        fprintf(stderr, "mysql_library_init failed\n");
        return 1;
    }
    int rc = selected("connect") ? bench_connect(&t, "connect") : 0;
    if (rc == 0 && argc == 9 && selected("connect-socket")) {
        struct target local = t;
        local.socket = argv[8];
        rc = bench_connect(&local, "connect-socket");
    }
    if (rc == 0 && argc >= 8 && selected("connect-tls")) {
        struct target tls = t;
        tls.port = (unsigned int)strtoul(argv[6], NULL, 10);
        tls.ca_file = argv[7];
        rc = bench_connect(&tls, "connect-tls");
    }
    if (rc == 0 && selected("describe1000")) rc = bench_describe(&t);
    mysql_library_end();
    return rc;
}
