#ifndef VORN_MYSQL_ABI_RUNTIME_H
#define VORN_MYSQL_ABI_RUNTIME_H
/* The run-time C interface of the MySQL client, called by the `vorn` crate.
 *
 * Threads: a process-wide runtime (an I/O context run by its own threads, one
 * by default) is started on first use; every socket operation runs there.
 * Each function may be called from any thread. Calls on one connection, and
 * on one statement, must not overlap (the caller holds them exclusively);
 * operations submitted on a connection run in submission order, each after
 * the previous one has finished or been abandoned.
 *
 * Completion: an operation takes a VornWaker. When the operation's outcome
 * (or, for a statement, the next event) becomes available, the runtime calls
 * `wake(data)` from one of its threads, at most once per time the caller
 * found nothing there. `release(data)` is called exactly once, from any
 * thread, when the runtime no longer needs `data` (after the handle is freed
 * and the work finished); no `wake` follows it. Both must not block or call
 * back into this interface.
 *
 * Ownership: every handle returned is owned by the caller and freed exactly
 * once with its `_free` function (or consumed where stated). Freeing a handle
 * whose work is still running abandons the work: the runtime finishes or
 * drains it in the background, so the connection is left ready for the next
 * statement. Pointers inside a VornRowView or VornColumn stay valid until the
 * row or column list is freed. An error record is filled by a failing call
 * and owned by the caller, who frees it with vorn_error_free.
 *
 * No exception and no unwinding crosses this interface; an allocation failure
 * is reported as a Protocol error where a record can carry it. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornOptions VornOptions;
typedef struct VornConnection VornConnection;
typedef struct VornOperation VornOperation;
typedef struct VornStatement VornStatement;
typedef struct VornRow VornRow;
typedef struct VornColumns VornColumns;

typedef struct VornWaker {
    void (*wake)(void* data);
    void (*release)(void* data);
    void* data;
} VornWaker;

/* The kind of an error: the position of its variant in the database layer's
 * error (and in the `vorn::Error` enum). */
enum {
    VORN_ERROR_CONFIGURATION = 0,
    VORN_ERROR_INVALID_ARGUMENT = 1,
    VORN_ERROR_DATABASE = 2,
    VORN_ERROR_IO = 3,
    VORN_ERROR_TLS = 4,
    VORN_ERROR_PROTOCOL = 5,
};

/* A flat error. `message` is the display text of the error's payload (for
 * Database errors the server's message alone). */
typedef struct VornError {
    uint32_t kind;
    /* Database: the server's error number. */
    uint32_t number;
    /* Database: the five-character SQL state when `has_sql_state`. */
    char sql_state[5];
    uint8_t has_sql_state;
    /* Io: the name of the kind's variant in Rust's `std::io::ErrorKind`
     * ("ConnectionRefused"; static text), and the OS error code or -1. */
    const char* io_kind_name;
    size_t io_kind_name_len;
    int32_t os_code;
    const uint8_t* message;
    size_t message_len;
    void* owner;
} VornError;

void vorn_error_free(VornError* error);

/* The runtime's thread count (at least 1), before first use: 0 when set, 1
 * when the runtime already runs (with its thread count unchanged). */
int vorn_runtime_set_threads(uint32_t threads);

/* Log records of the C++ side go to `sink` instead of standard error, for
 * records at `max_level` (1 error ... 5 trace; 0 off) and below. `message` is
 * the record's text with its fields. */
typedef void (*VornLogSink)(uint32_t level, const uint8_t* target, size_t target_len, const uint8_t* message,
                            size_t message_len);
void vorn_runtime_set_log_sink(VornLogSink sink, uint32_t max_level);

/* Connection options from a `mysql://` URL; null on failure, with `error`
 * filled. */
VornOptions* vorn_options_parse(const uint8_t* url, size_t len, VornError* error);
VornOptions* vorn_options_clone(const VornOptions* options);
void vorn_options_free(VornOptions* options);

/* Operations with one outcome (connect, ping, close). */
enum { VORN_PENDING = 0, VORN_READY = 1 };
/* VORN_READY once the outcome is there (the waker has been or will be woken);
 * VORN_PENDING otherwise. */
int vorn_operation_poll(const VornOperation* operation);
/* After VORN_READY: 0 and the connection (connect), or 0 (ping, close); 1
 * with `error` filled on failure. The outcome is taken once. */
int vorn_operation_take(VornOperation* operation, VornConnection** connection, VornError* error);
void vorn_operation_free(VornOperation* operation);

/* Opens a connection with the options (copied). Null only on allocation
 * failure, as every function returning an operation or statement. */
VornOperation* vorn_connect(const VornOptions* options, VornWaker waker);
VornOperation* vorn_connection_ping(VornConnection* connection, VornWaker waker);
/* Consumes the connection: sends COM_QUIT after pending work, then closes. */
VornOperation* vorn_connection_close(VornConnection* connection, VornWaker waker);
/* Closes the connection in the background. */
void vorn_connection_free(VornConnection* connection);

/* Runs one statement. With `prepared` 0, `sql` is sent as text (several
 * statements allowed; `params` must be empty); otherwise it is prepared
 * through the connection's statement cache and executed with `params`, the
 * COM_STMT_EXECUTE parameter block of `param_count` arguments (empty when
 * there are none). The inputs are copied. */
VornStatement* vorn_connection_run(VornConnection* connection, const uint8_t* sql, size_t sql_len,
                                   const uint8_t* params, size_t params_len, uint32_t param_count,
                                   uint32_t prepared, VornWaker waker);

/* What the next step of a statement brought. */
enum {
    VORN_EVENT_PENDING = 0, /* nothing yet: the waker will be woken */
    VORN_EVENT_COLUMNS = 1, /* a result set starts: `columns` */
    VORN_EVENT_ROW = 2,     /* one row of the current result set: `row` */
    VORN_EVENT_DONE = 3,    /* one statement finished: the counts */
    VORN_EVENT_END = 4,     /* nothing follows */
    VORN_EVENT_ERROR = 5,   /* the statement failed: `error` filled; nothing follows */
};

typedef struct VornEvent {
    VornColumns* columns; /* COLUMNS: owned by the caller */
    VornRow* row;         /* ROW: owned by the caller */
    uint64_t rows_affected;
    uint64_t last_insert_id;
    uint32_t warnings;
} VornEvent;

/* The next event; returns its kind. */
uint32_t vorn_statement_next(VornStatement* statement, VornEvent* event, VornError* error);
void vorn_statement_free(VornStatement* statement);

typedef struct VornColumn {
    const uint8_t* name;
    size_t name_len;
    uint8_t type;
    uint16_t flags;
    uint8_t has_max_size;
    uint32_t max_size;
    /* The character set (collation number) of a string column, which tells
     * text with a binary collation from binary strings (63). */
    uint8_t has_charset;
    uint16_t charset;
} VornColumn;

size_t vorn_columns_len(const VornColumns* columns);
/* Column `index` (< vorn_columns_len). */
void vorn_columns_get(const VornColumns* columns, size_t index, VornColumn* column);
void vorn_columns_free(VornColumns* columns);

/* One value of a row: `length` bytes at `start` in the row's payload;
 * `start` is UINT32_MAX for NULL. Text rows hold the value's text, binary
 * rows the binary-protocol value without its length prefix. */
typedef struct VornValue {
    uint32_t start;
    uint32_t length;
} VornValue;

typedef struct VornRowView {
    const uint8_t* data;
    size_t len;
    const VornValue* values;
    size_t count;
} VornRowView;

void vorn_row_view(const VornRow* row, VornRowView* view);
void vorn_row_free(VornRow* row);

#ifdef __cplusplus
}
#endif

#endif
