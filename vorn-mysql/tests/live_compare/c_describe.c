/* Describes statements with MariaDB's own C connector, so that the live
 * comparison test can check this client's descriptions against it.
 *
 *   c_describe HOST PORT USER PASSWORD DATABASE < statements
 *
 * Reads one statement per line from stdin, prepares each one and prints:
 *
 *   STMT <parameter count> <column count>
 *   COL <type> <flags> <length> <charsetnr> <name>     (once per column)
 *
 * or, when the server refuses the statement,
 *
 *   ERR <error number> <message>
 *
 * A line "QUERY <sql>" instead runs the SQL as a text query and prints its
 * first result set:
 *
 *   RESULT <column count> <row count>
 *   COL ...                                            (once per column)
 *   ROW <value> <value> ...                            (once per row)
 *
 * each value in lowercase hexadecimal ("-" for an empty one) or NULL.
 *
 * The session is set up like this client's own connections (SQL mode, time
 * zone, character set and collation), so that both see the same metadata.
 * TLS is not used: the comparison runs against the server without TLS. */

#include <mysql.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const setup =
    "SET sql_mode=(SELECT CONCAT(@@sql_mode, ',PIPES_AS_CONCAT,NO_ENGINE_SUBSTITUTION')),"
    "time_zone='+00:00',NAMES utf8mb4 COLLATE utf8mb4_unicode_ci";

static void describe(MYSQL* db, const char* sql) {
    MYSQL_STMT* stmt = mysql_stmt_init(db);
    if (stmt == NULL) {
        printf("ERR %u %s\n", mysql_errno(db), mysql_error(db));
        return;
    }
    if (mysql_stmt_prepare(stmt, sql, (unsigned long)strlen(sql)) != 0) {
        printf("ERR %u %s\n", mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
        mysql_stmt_close(stmt);
        return;
    }
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    unsigned int columns = meta == NULL ? 0 : mysql_num_fields(meta);
    printf("STMT %lu %u\n", mysql_stmt_param_count(stmt), columns);
    for (unsigned int i = 0; i < columns; ++i) {
        const MYSQL_FIELD* field = mysql_fetch_field_direct(meta, i);
        printf("COL %d %u %lu %u %s\n", (int)field->type, field->flags, field->length, field->charsetnr,
               field->name);
    }
    if (meta != NULL) mysql_free_result(meta);
    mysql_stmt_close(stmt);
}

static void query(MYSQL* db, const char* sql) {
    if (mysql_real_query(db, sql, (unsigned long)strlen(sql)) != 0) {
        printf("ERR %u %s\n", mysql_errno(db), mysql_error(db));
        return;
    }
    MYSQL_RES* result = mysql_store_result(db);
    unsigned int columns = result == NULL ? 0 : mysql_num_fields(result);
    printf("RESULT %u %llu\n", columns, result == NULL ? 0ULL : (unsigned long long)mysql_num_rows(result));
    for (unsigned int i = 0; i < columns; ++i) {
        const MYSQL_FIELD* field = mysql_fetch_field_direct(result, i);
        printf("COL %d %u %lu %u %s\n", (int)field->type, field->flags, field->length, field->charsetnr,
               field->name);
    }
    MYSQL_ROW row;
    while (result != NULL && (row = mysql_fetch_row(result)) != NULL) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        fputs("ROW", stdout);
        for (unsigned int i = 0; i < columns; ++i) {
            if (row[i] == NULL) {
                fputs(" NULL", stdout);
                continue;
            }
            fputs(lengths[i] == 0 ? " -" : " ", stdout);
            for (unsigned long j = 0; j < lengths[i]; ++j) printf("%02x", (unsigned char)row[i][j]);
        }
        fputs("\n", stdout);
    }
    if (result != NULL) mysql_free_result(result);
    /* Later result sets of a multi-statement text are not compared. */
    while (mysql_next_result(db) == 0) {
        MYSQL_RES* more = mysql_store_result(db);
        if (more != NULL) mysql_free_result(more);
    }
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s HOST PORT USER PASSWORD DATABASE < statements\n", argv[0]);
        return 2;
    }
    MYSQL* db = mysql_init(NULL);
    if (db == NULL) return 1;
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(db, MYSQL_OPT_PROTOCOL, &protocol);
    if (mysql_real_connect(db, argv[1], argv[3], argv[4], argv[5], (unsigned int)atoi(argv[2]), NULL, 0) ==
        NULL) {
        fprintf(stderr, "connect: %s\n", mysql_error(db));
        mysql_close(db);
        return 1;
    }
    if (mysql_query(db, setup) != 0) {
        fprintf(stderr, "setup: %s\n", mysql_error(db));
        mysql_close(db);
        return 1;
    }
    char line[8192];
    while (fgets(line, sizeof line, stdin) != NULL) {
        size_t n = strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        if (n == 0) continue;
        if (strncmp(line, "QUERY ", 6) == 0)
            query(db, line + 6);
        else
            describe(db, line);
        fflush(stdout);
    }
    mysql_close(db);
    return 0;
}
