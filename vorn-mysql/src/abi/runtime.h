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
    VORN_ERROR_POOL_TIMED_OUT = 14,
    VORN_ERROR_POOL_CLOSED = 15,
    VORN_ERROR_MIGRATE = 17,
    VORN_ERROR_BEGIN_FAILED = 19,
};

/* The variant of a migration error: its position in the database layer's
 * `MigrateError` (and in `vorn::migrate::MigrateError`). */
enum {
    VORN_MIGRATE_EXECUTE = 0,
    VORN_MIGRATE_EXECUTE_MIGRATION = 1,
    VORN_MIGRATE_SOURCE = 2,
    VORN_MIGRATE_VERSION_MISSING = 3,
    VORN_MIGRATE_VERSION_MISMATCH = 4,
    VORN_MIGRATE_VERSION_NOT_PRESENT = 5,
    VORN_MIGRATE_VERSION_TOO_OLD = 6,
    VORN_MIGRATE_VERSION_TOO_NEW = 7,
    VORN_MIGRATE_FORCE_NOT_SUPPORTED = 8,
    VORN_MIGRATE_INVALID_MIX = 9,
    VORN_MIGRATE_DIRTY = 10,
};

/* A flat error. `message` is the display text of the error's payload (for
 * Database errors the server's message alone).
 *
 * Migrate errors: `migrate_kind` is the variant (VORN_MIGRATE_*), `version`
 * and `latest` the versions it names (0 when it names none). For EXECUTE and
 * EXECUTE_MIGRATION the record's other fields (number, SQL state, I/O kind,
 * message) are those of the statement's error, whose kind is `cause_kind`;
 * for SOURCE `message` is the source error's text; for the others it is the
 * migration error's display text. */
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
    uint32_t migrate_kind;
    uint32_t cause_kind;
    int64_t version;
    int64_t latest;
} VornError;

void vorn_error_free(VornError* error);

/* The runtime's thread count (at least 1), before first use: 0 when set, 1
 * when the runtime already runs (with its thread count unchanged). */
int vorn_runtime_set_threads(uint32_t threads);

/* Before first use: how many microseconds the runtime's threads keep polling
 * for events after the last one before they sleep (0, the default: they
 * sleep at once). 0 when set, 1 when the runtime already runs. */
int vorn_runtime_set_busy_poll(uint32_t micros);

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
/* A copy of `options` naming the database `name` (no database when `len` is
 * 0); null on failure, with `error` filled (a name holding NUL). */
VornOptions* vorn_options_with_database(const VornOptions* options, const uint8_t* name, size_t len,
                                        VornError* error);
/* Options from `DATABASE_URL` for the crate at the directory `manifest_dir`:
 * the environment's, else the one in the crate's `.env` (or the nearest one
 * above the working directory), the rules the query macros follow. 1 with
 * `*options` set, 0 when it is not set anywhere, -1 with `error` filled when
 * the `.env` cannot be read or the URL does not parse (the URL is never in
 * the message). */
int vorn_options_from_env(const uint8_t* manifest_dir, size_t len, VornOptions** options, VornError* error);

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
 * there are none). The inputs are copied. `flags` is a set of VORN_RUN_*
 * flags. */
VornStatement* vorn_connection_run(VornConnection* connection, const uint8_t* sql, size_t sql_len,
                                   const uint8_t* params, size_t params_len, uint32_t param_count,
                                   uint32_t prepared, uint32_t flags, VornWaker waker);

enum {
    /* The caller waits for the socket's readiness itself (on the descriptor
     * of vorn_connection_fd): when the statement can be written on the
     * calling thread, the answer is read there too, through
     * vorn_statement_read, and the runtime's thread is not involved. */
    VORN_RUN_READ_HERE = 1,
};

/* The descriptor of the connection's socket, for a caller's own reactor to
 * wait on (the caller duplicates it; the connection may close its own at any
 * time): a plain TCP or Unix socket without a read or write timeout.
 * VORN_FD_BUSY while something runs on the connection, VORN_FD_NEVER for a
 * socket that cannot be waited on so (TLS, a timeout, closed). */
enum { VORN_FD_BUSY = -1, VORN_FD_NEVER = -2 };
int vorn_connection_fd(VornConnection* connection);

/* What the caller keeps with a pooled connection from one lend to the next
 * (its own per-connection state), NULL when nothing was set or the
 * connection is not a pool's. Call it, and the setter, while nothing runs on
 * the connection. */
void* vorn_connection_host_state(VornConnection* connection);
/* Sets the host state of a pooled connection, freeing the previous one with
 * its `free`; the pool calls `free(data)` once when it closes the
 * connection, on any thread, and it must not fail. Returns 1 when it was
 * set, 0 (and frees nothing, keeps nothing) for a connection that is not a
 * pool's or has something running. */
int vorn_connection_set_host_state(VornConnection* connection, void* data, void (*free)(void*));

/* One migration, borrowed for the length of the call that takes it. */
typedef struct VornMigration {
    int64_t version;
    const uint8_t* description;
    size_t description_len;
    const uint8_t* sql;
    size_t sql_len;
    /* The SHA-384 of the SQL as recorded when it is applied: 48 bytes. */
    const uint8_t* checksum;
    size_t checksum_len;
    /* 0 simple, 1 reversible up, 2 reversible down. */
    uint8_t migration_type;
    /* Run outside a transaction. */
    uint8_t no_tx;
} VornMigration;

enum { VORN_MIGRATE_RUN = 0, VORN_MIGRATE_UNDO = 1 };
enum {
    /* An applied version missing from `migrations` is not an error. */
    VORN_MIGRATE_IGNORE_MISSING = 1,
    /* Without the database's advisory lock (the caller serializes runners). */
    VORN_MIGRATE_NO_LOCK = 2,
};

/* Applies the pending migrations (RUN) or reverts the applied reversible ones
 * above `target`, newest first (UNDO), on the connection, by the rules of
 * vorn-mysql/src/migrate (the `_vorn_migrations` table, one transaction per
 * migration unless no_tx, dirty detection, checksum and missing-version
 * checks, the GET_LOCK named after the database). `migrations` holds `count`
 * entries in any order (they are sorted by version) and is copied before the
 * call returns; `flags` is a set of VORN_MIGRATE_* flags. An operation with
 * one outcome; failures are Migrate errors, or the connection's own error. */
VornOperation* vorn_connection_migrate(VornConnection* connection, const VornMigration* migrations,
                                       size_t count, uint32_t direction, int64_t target, uint32_t flags,
                                       VornWaker waker);

/* Transactions on a connection: BEGIN at depth 0, a savepoint inside one;
 * COMMIT or RELEASE SAVEPOINT, ROLLBACK or ROLLBACK TO SAVEPOINT for the
 * innermost level. Outcomes as for ping. A commit after the server rolled
 * the transaction back on a deadlock fails with that deadlock's error. */
VornOperation* vorn_connection_begin(VornConnection* connection, VornWaker waker);
VornOperation* vorn_connection_commit(VornConnection* connection, VornWaker waker);
/* Rolls back the innermost level when the connection is `depth` levels deep
 * (any depth for 0), else does nothing. A guard dropped while open frees the
 * rollback's operation at once: the rollback still runs, before anything
 * submitted later, and a level its commit already ended is left alone. */
VornOperation* vorn_connection_rollback(VornConnection* connection, uint32_t depth, VornWaker waker);

/* Connection pools. A pool's bookkeeping runs on one strand of the runtime,
 * each lent connection on a strand of its own. A lent connection is a VornConnection like any other, except
 * that freeing it (vorn_connection_free) gives it back to its pool, which
 * drains and rolls it back first when needed, and closing it
 * (vorn_connection_close) closes it for good. */
typedef struct VornPool VornPool;

typedef struct VornPoolOptions {
    uint32_t max_connections;
    uint32_t min_connections;
    uint64_t acquire_timeout_ms;
    /* UINT64_MAX: never. */
    uint64_t idle_timeout_ms;
    uint64_t max_lifetime_ms;
    uint8_t test_before_acquire;
    /* With test_before_acquire: ping only a connection idle this long. */
    uint64_t test_after_idle_ms;
} VornPoolOptions;

/* A pool over the connection options (copied); no connection is opened here
 * beyond `min_connections` in the background. Null with `error` filled when
 * the limits cannot hold. */
VornPool* vorn_pool_new(const VornOptions* options, const VornPoolOptions* pool_options, VornError* error);
/* Drops the handle; lent connections keep the pool alive until they are
 * back. Idle connections are closed. */
void vorn_pool_free(VornPool* pool);
/* Lends a connection: the outcome (vorn_operation_take) is a connection.
 * Freeing the operation before it is ready cancels the wait; a connection it
 * got meanwhile goes back. */
VornOperation* vorn_pool_acquire(VornPool* pool, VornWaker waker);
/* Refuses every later acquire and completes once every lent connection is
 * back and closed. */
VornOperation* vorn_pool_close(VornPool* pool, VornWaker waker);

typedef struct VornPoolCounts {
    size_t size;
    size_t idle;
    uint8_t closed;
} VornPoolCounts;
void vorn_pool_counts(const VornPool* pool, VornPoolCounts* counts);

/* What the next step of a statement brought. */
enum {
    VORN_EVENT_PENDING = 0, /* nothing yet: the waker will be woken */
    VORN_EVENT_COLUMNS = 1, /* a result set starts: `columns` */
    VORN_EVENT_ROW = 2,     /* one row of the current result set: `row` */
    VORN_EVENT_DONE = 3,    /* one statement finished: the counts */
    VORN_EVENT_END = 4,     /* nothing follows */
    VORN_EVENT_ERROR = 5,   /* the statement failed: `error` filled; nothing follows */
    /* (VORN_RUN_READ_HERE) the answer is read on the caller's thread: wait
     * until the socket is readable, then call vorn_statement_read */
    VORN_EVENT_READ = 6,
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
/* After VORN_EVENT_READ: one read from the socket without waiting, on the
 * calling thread. VORN_READ_DRAINED when the socket is left empty (a
 * readiness flag may be cleared), VORN_READ_MORE when it may hold more. A
 * failure is the statement's next event. */
enum { VORN_READ_MORE = 0, VORN_READ_DRAINED = 1 };
uint32_t vorn_statement_read(VornStatement* statement);
/* After VORN_EVENT_READ, when the caller cannot wait for the socket after
 * all: the runtime's thread reads the rest, and events come as for any
 * statement (PENDING and the waker). */
void vorn_statement_detach(VornStatement* statement);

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
/* What the list describes, as one value: the same for every result whose
 * columns the connection found unchanged (a cached statement run again), and
 * different for two lists that are both held. */
const void* vorn_columns_identity(const VornColumns* columns);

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
