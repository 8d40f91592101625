/* Statements at run time through MariaDB's C connector with prepared
 * statements (mysql_stmt_*): the peer of benches/runtime.sh.
 *
 *   runtime_c <host> <port> <user> <password> <database> <case>
 *
 * Cases: point (10,000 point selects by primary key on one connection),
 * fetch (all 1,000,000 rows of bench_rows into C structs), insert (10,000
 * single-row inserts). Prints the case's wall time in microseconds,
 * connecting excluded. */
#include <mysql.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct Row {
    int64_t id;
    char name[65];
    double score;
    int32_t maybe;
    char maybe_null;
    unsigned char data[32];
    unsigned long data_len;
};

static int64_t now_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static void die(const char* what, const char* why) {
    fprintf(stderr, "%s: %s\n", what, why);
    exit(1);
}

static MYSQL_STMT* prepare(MYSQL* conn, const char* sql) {
    MYSQL_STMT* stmt = mysql_stmt_init(conn);
    if (stmt == NULL) die("mysql_stmt_init", mysql_error(conn));
    if (mysql_stmt_prepare(stmt, sql, (unsigned long)strlen(sql)) != 0) die("prepare", mysql_stmt_error(stmt));
    return stmt;
}

/* Binds the five result columns to `row`. */
static void bind_row(MYSQL_STMT* stmt, struct Row* row, unsigned long* name_len) {
    MYSQL_BIND out[5];
    memset(out, 0, sizeof out);
    out[0].buffer_type = MYSQL_TYPE_LONGLONG;
    out[0].buffer = &row->id;
    out[1].buffer_type = MYSQL_TYPE_STRING;
    out[1].buffer = row->name;
    out[1].buffer_length = sizeof row->name;
    out[1].length = name_len;
    out[2].buffer_type = MYSQL_TYPE_DOUBLE;
    out[2].buffer = &row->score;
    out[3].buffer_type = MYSQL_TYPE_LONG;
    out[3].buffer = &row->maybe;
    out[3].is_null = &row->maybe_null;
    out[4].buffer_type = MYSQL_TYPE_BLOB;
    out[4].buffer = row->data;
    out[4].buffer_length = sizeof row->data;
    out[4].length = &row->data_len;
    if (mysql_stmt_bind_result(stmt, out) != 0) die("bind result", mysql_stmt_error(stmt));
}

int main(int argc, char** argv) {
    if (argc != 7) die("usage", "runtime_c host port user password database point|fetch|insert");
    MYSQL* conn = mysql_init(NULL);
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(conn, MYSQL_OPT_PROTOCOL, &protocol);
    if (mysql_real_connect(conn, argv[1], argv[3], argv[4], argv[5], (unsigned)atoi(argv[2]), NULL, 0) == NULL)
        die("connect", mysql_error(conn));
    const char* which = argv[6];
    int64_t start = now_us();
    long checksum = 0;
    if (strcmp(which, "point") == 0) {
        MYSQL_STMT* stmt = prepare(conn, "SELECT id, name, score, maybe, data FROM bench_rows WHERE id = ?");
        int64_t key = 0;
        MYSQL_BIND in;
        memset(&in, 0, sizeof in);
        in.buffer_type = MYSQL_TYPE_LONGLONG;
        in.buffer = &key;
        if (mysql_stmt_bind_param(stmt, &in) != 0) die("bind param", mysql_stmt_error(stmt));
        struct Row row;
        unsigned long name_len = 0;
        bind_row(stmt, &row, &name_len);
        for (int i = 0; i < 10000; ++i) {
            key = 1 + (i * 7919) % 1000000;
            if (mysql_stmt_execute(stmt) != 0) die("execute", mysql_stmt_error(stmt));
            while (mysql_stmt_fetch(stmt) == 0) checksum += (long)row.id;
        }
        mysql_stmt_close(stmt);
    } else if (strcmp(which, "fetch") == 0) {
        MYSQL_STMT* stmt = prepare(conn, "SELECT id, name, score, maybe, data FROM bench_rows");
        if (mysql_stmt_execute(stmt) != 0) die("execute", mysql_stmt_error(stmt));
        if (mysql_stmt_store_result(stmt) != 0) die("store", mysql_stmt_error(stmt));
        size_t cap = 1024, len = 0;
        struct Row* rows = malloc(cap * sizeof *rows);
        struct Row row;
        unsigned long name_len = 0;
        bind_row(stmt, &row, &name_len);
        while (mysql_stmt_fetch(stmt) == 0) {
            if (len == cap) rows = realloc(rows, (cap *= 2) * sizeof *rows);
            row.name[name_len < 64 ? name_len : 64] = '\0';
            rows[len++] = row;
        }
        checksum = (long)len;
        free(rows);
        mysql_stmt_close(stmt);
    } else if (strcmp(which, "insert") == 0) {
        if (mysql_query(conn, "DELETE FROM bench_inserts") != 0) die("delete", mysql_error(conn));
        start = now_us();
        MYSQL_STMT* stmt = prepare(conn, "INSERT INTO bench_inserts (name, score) VALUES (?, ?)");
        char name[16] = "row";
        unsigned long name_len = 3;
        double score = 0;
        MYSQL_BIND in[2];
        memset(in, 0, sizeof in);
        in[0].buffer_type = MYSQL_TYPE_STRING;
        in[0].buffer = name;
        in[0].length = &name_len;
        in[1].buffer_type = MYSQL_TYPE_DOUBLE;
        in[1].buffer = &score;
        if (mysql_stmt_bind_param(stmt, in) != 0) die("bind param", mysql_stmt_error(stmt));
        for (int i = 0; i < 10000; ++i) {
            score = i;
            if (mysql_stmt_execute(stmt) != 0) die("execute", mysql_stmt_error(stmt));
            checksum += (long)mysql_stmt_affected_rows(stmt);
        }
        mysql_stmt_close(stmt);
    } else {
        die("unknown case", which);
    }
    int64_t elapsed = now_us() - start;
    printf("%lld %ld\n", (long long)elapsed, checksum);
    mysql_close(conn);
    return 0;
}
