/*
 * The ceiling for the pool benchmark: MariaDB's C connector with 16 threads,
 * each holding one connection, running the same point select by primary key
 * as a prepared statement for the given number of seconds.
 *
 * Usage: pool_point_select HOST PORT USER PASSWORD DATABASE SECONDS
 * Prints one line: queries per second, all threads together.
 */
#include <mysql.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { THREADS = 16, ROWS = 10000 };

static const char *host, *user, *password, *database;
static unsigned port;
static double seconds;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void *worker(void *arg) {
    unsigned long long *done = arg;
    unsigned task = (unsigned)(((unsigned long long)(size_t)done / sizeof *done) % 64);
    MYSQL *conn = mysql_init(NULL);
    if (!mysql_real_connect(conn, host, user, password, database, port, NULL, 0)) {
        fprintf(stderr, "connect: %s\n", mysql_error(conn));
        exit(1);
    }
    MYSQL_STMT *stmt = mysql_stmt_init(conn);
    const char sql[] = "SELECT id, body FROM bench_items WHERE id = ?";
    if (mysql_stmt_prepare(stmt, sql, sizeof sql - 1)) {
        fprintf(stderr, "prepare: %s\n", mysql_stmt_error(stmt));
        exit(1);
    }
    long long key = 0, id = 0;
    char body[128];
    unsigned long body_len = 0;
    MYSQL_BIND param, result[2];
    memset(&param, 0, sizeof param);
    param.buffer_type = MYSQL_TYPE_LONGLONG;
    param.buffer = &key;
    memset(result, 0, sizeof result);
    result[0].buffer_type = MYSQL_TYPE_LONGLONG;
    result[0].buffer = &id;
    result[1].buffer_type = MYSQL_TYPE_STRING;
    result[1].buffer = body;
    result[1].buffer_length = sizeof body;
    result[1].length = &body_len;
    mysql_stmt_bind_param(stmt, &param);
    mysql_stmt_bind_result(stmt, result);
    double deadline = now() + seconds;
    unsigned long long step = 0;
    while (now() < deadline) {
        key = (long long)((task * 7919ULL + step * 104729ULL) % ROWS) + 1;
        if (mysql_stmt_execute(stmt) || mysql_stmt_fetch(stmt) != 0) {
            fprintf(stderr, "execute: %s\n", mysql_stmt_error(stmt));
            exit(1);
        }
        while (mysql_stmt_fetch(stmt) == 0) {
        }
        step++;
    }
    *done = step;
    mysql_stmt_close(stmt);
    mysql_close(conn);
    return NULL;
}

int main(int argc, char **argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: %s HOST PORT USER PASSWORD DATABASE SECONDS\n", argv[0]);
        return 2;
    }
    host = argv[1];
    port = (unsigned)atoi(argv[2]);
    user = argv[3];
    password = argv[4];
    database = argv[5];
    seconds = atof(argv[6]);
    mysql_library_init(0, NULL, NULL);
    pthread_t threads[THREADS];
    unsigned long long done[THREADS] = {0};
    double started = now();
    for (int i = 0; i < THREADS; i++) pthread_create(&threads[i], NULL, worker, &done[i]);
    unsigned long long total = 0;
    for (int i = 0; i < THREADS; i++) {
        pthread_join(threads[i], NULL);
        total += done[i];
    }
    printf("%.0f\n", (double)total / (now() - started));
    mysql_library_end();
    return 0;
}
