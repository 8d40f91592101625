//! The run-time C interface of the C++ client (`vorn-mysql/src/abi/runtime.h`),
//! declared as that header states it. Ownership rules are the header's.

#![allow(dead_code)]

use std::ffi::{c_char, c_int, c_void};

#[repr(C)]
pub struct VornOptions {
    _opaque: [u8; 0],
}
#[repr(C)]
pub struct VornConnection {
    _opaque: [u8; 0],
}
#[repr(C)]
pub struct VornOperation {
    _opaque: [u8; 0],
}
#[repr(C)]
pub struct VornStatement {
    _opaque: [u8; 0],
}
#[repr(C)]
pub struct VornRow {
    _opaque: [u8; 0],
}
#[repr(C)]
pub struct VornColumns {
    _opaque: [u8; 0],
}
#[repr(C)]
pub struct VornPool {
    _opaque: [u8; 0],
}

#[repr(C)]
#[derive(Clone, Copy)]
pub struct VornPoolOptions {
    pub max_connections: u32,
    pub min_connections: u32,
    pub acquire_timeout_ms: u64,
    pub idle_timeout_ms: u64,
    pub max_lifetime_ms: u64,
    pub test_before_acquire: u8,
    pub test_after_idle_ms: u64,
}

#[repr(C)]
#[derive(Clone, Copy, Default)]
pub struct VornPoolCounts {
    pub size: usize,
    pub idle: usize,
    pub closed: u8,
}

#[repr(C)]
#[derive(Clone, Copy)]
pub struct VornWaker {
    pub wake: Option<unsafe extern "C" fn(*mut c_void)>,
    pub release: Option<unsafe extern "C" fn(*mut c_void)>,
    pub data: *mut c_void,
}

pub const VORN_ERROR_CONFIGURATION: u32 = 0;
pub const VORN_ERROR_INVALID_ARGUMENT: u32 = 1;
pub const VORN_ERROR_DATABASE: u32 = 2;
pub const VORN_ERROR_IO: u32 = 3;
pub const VORN_ERROR_TLS: u32 = 4;
pub const VORN_ERROR_PROTOCOL: u32 = 5;
pub const VORN_ERROR_MIGRATE: u32 = 17;

pub const VORN_MIGRATE_EXECUTE: u32 = 0;
pub const VORN_MIGRATE_EXECUTE_MIGRATION: u32 = 1;
pub const VORN_MIGRATE_SOURCE: u32 = 2;
pub const VORN_MIGRATE_VERSION_MISSING: u32 = 3;
pub const VORN_MIGRATE_VERSION_MISMATCH: u32 = 4;
pub const VORN_MIGRATE_VERSION_NOT_PRESENT: u32 = 5;
pub const VORN_MIGRATE_VERSION_TOO_OLD: u32 = 6;
pub const VORN_MIGRATE_VERSION_TOO_NEW: u32 = 7;
pub const VORN_MIGRATE_FORCE_NOT_SUPPORTED: u32 = 8;
pub const VORN_MIGRATE_INVALID_MIX: u32 = 9;
pub const VORN_MIGRATE_DIRTY: u32 = 10;
pub const VORN_ERROR_POOL_TIMED_OUT: u32 = 14;
pub const VORN_ERROR_POOL_CLOSED: u32 = 15;
pub const VORN_ERROR_BEGIN_FAILED: u32 = 19;

#[repr(C)]
pub struct VornError {
    pub kind: u32,
    pub number: u32,
    pub sql_state: [c_char; 5],
    pub has_sql_state: u8,
    pub io_kind_name: *const c_char,
    pub io_kind_name_len: usize,
    pub os_code: i32,
    pub message: *const u8,
    pub message_len: usize,
    pub owner: *mut c_void,
    pub migrate_kind: u32,
    pub cause_kind: u32,
    pub version: i64,
    pub latest: i64,
}

impl VornError {
    pub fn empty() -> Self {
        VornError {
            kind: VORN_ERROR_PROTOCOL,
            number: 0,
            sql_state: [0; 5],
            has_sql_state: 0,
            io_kind_name: std::ptr::null(),
            io_kind_name_len: 0,
            os_code: -1,
            message: std::ptr::null(),
            message_len: 0,
            owner: std::ptr::null_mut(),
            migrate_kind: 0,
            cause_kind: 0,
            version: 0,
            latest: 0,
        }
    }
}

pub const VORN_PENDING: c_int = 0;
pub const VORN_READY: c_int = 1;

pub const VORN_EVENT_PENDING: u32 = 0;
pub const VORN_EVENT_COLUMNS: u32 = 1;
pub const VORN_EVENT_ROW: u32 = 2;
pub const VORN_EVENT_DONE: u32 = 3;
pub const VORN_EVENT_END: u32 = 4;
pub const VORN_EVENT_ERROR: u32 = 5;
pub const VORN_EVENT_READ: u32 = 6;

pub const VORN_RUN_READ_HERE: u32 = 1;
pub const VORN_READ_DRAINED: u32 = 1;
pub const VORN_FD_NEVER: i32 = -2;

#[repr(C)]
pub struct VornEvent {
    pub columns: *mut VornColumns,
    pub row: *mut VornRow,
    pub rows_affected: u64,
    pub last_insert_id: u64,
    pub warnings: u32,
}

impl VornEvent {
    pub fn empty() -> Self {
        VornEvent {
            columns: std::ptr::null_mut(),
            row: std::ptr::null_mut(),
            rows_affected: 0,
            last_insert_id: 0,
            warnings: 0,
        }
    }
}

#[repr(C)]
pub struct VornColumn {
    pub name: *const u8,
    pub name_len: usize,
    pub r#type: u8,
    pub flags: u16,
    pub has_max_size: u8,
    pub max_size: u32,
    pub has_charset: u8,
    pub charset: u16,
}

#[repr(C)]
#[derive(Clone, Copy)]
pub struct VornValue {
    pub start: u32,
    pub length: u32,
}

#[repr(C)]
pub struct VornRowView {
    pub data: *const u8,
    pub len: usize,
    pub values: *const VornValue,
    pub count: usize,
}

#[repr(C)]
pub struct VornMigration {
    pub version: i64,
    pub description: *const u8,
    pub description_len: usize,
    pub sql: *const u8,
    pub sql_len: usize,
    pub checksum: *const u8,
    pub checksum_len: usize,
    pub migration_type: u8,
    pub no_tx: u8,
}

pub const VORN_MIGRATE_RUN: u32 = 0;
pub const VORN_MIGRATE_UNDO: u32 = 1;
pub const VORN_MIGRATE_IGNORE_MISSING: u32 = 1;
pub const VORN_MIGRATE_NO_LOCK: u32 = 2;

pub type VornLogSink = unsafe extern "C" fn(u32, *const u8, usize, *const u8, usize);

extern "C" {
    pub fn vorn_error_free(error: *mut VornError);
    pub fn vorn_runtime_set_threads(threads: u32) -> c_int;
    pub fn vorn_runtime_set_busy_poll(micros: u32) -> c_int;
    pub fn vorn_runtime_set_log_sink(sink: Option<VornLogSink>, max_level: u32);

    pub fn vorn_options_parse(
        url: *const u8,
        len: usize,
        error: *mut VornError,
    ) -> *mut VornOptions;
    pub fn vorn_options_clone(options: *const VornOptions) -> *mut VornOptions;
    pub fn vorn_options_free(options: *mut VornOptions);
    pub fn vorn_options_with_database(
        options: *const VornOptions,
        name: *const u8,
        len: usize,
        error: *mut VornError,
    ) -> *mut VornOptions;
    pub fn vorn_options_from_env(
        manifest_dir: *const u8,
        len: usize,
        options: *mut *mut VornOptions,
        error: *mut VornError,
    ) -> c_int;

    pub fn vorn_operation_poll(operation: *const VornOperation) -> c_int;
    pub fn vorn_operation_take(
        operation: *mut VornOperation,
        connection: *mut *mut VornConnection,
        error: *mut VornError,
    ) -> c_int;
    pub fn vorn_operation_free(operation: *mut VornOperation);

    pub fn vorn_connect(options: *const VornOptions, waker: VornWaker) -> *mut VornOperation;
    pub fn vorn_connection_ping(
        connection: *mut VornConnection,
        waker: VornWaker,
    ) -> *mut VornOperation;
    pub fn vorn_connection_close(
        connection: *mut VornConnection,
        waker: VornWaker,
    ) -> *mut VornOperation;
    pub fn vorn_connection_free(connection: *mut VornConnection);
    pub fn vorn_connection_migrate(
        connection: *mut VornConnection,
        migrations: *const VornMigration,
        count: usize,
        direction: u32,
        target: i64,
        flags: u32,
        waker: VornWaker,
    ) -> *mut VornOperation;
    pub fn vorn_connection_begin(
        connection: *mut VornConnection,
        waker: VornWaker,
    ) -> *mut VornOperation;
    pub fn vorn_connection_commit(
        connection: *mut VornConnection,
        waker: VornWaker,
    ) -> *mut VornOperation;
    pub fn vorn_connection_rollback(
        connection: *mut VornConnection,
        depth: u32,
        waker: VornWaker,
    ) -> *mut VornOperation;

    pub fn vorn_pool_new(
        options: *const VornOptions,
        pool_options: *const VornPoolOptions,
        error: *mut VornError,
    ) -> *mut VornPool;
    pub fn vorn_pool_free(pool: *mut VornPool);
    pub fn vorn_pool_acquire(pool: *mut VornPool, waker: VornWaker) -> *mut VornOperation;
    pub fn vorn_pool_close(pool: *mut VornPool, waker: VornWaker) -> *mut VornOperation;
    pub fn vorn_pool_counts(pool: *const VornPool, counts: *mut VornPoolCounts);
    pub fn vorn_connection_run(
        connection: *mut VornConnection,
        sql: *const u8,
        sql_len: usize,
        params: *const u8,
        params_len: usize,
        param_count: u32,
        prepared: u32,
        flags: u32,
        waker: VornWaker,
    ) -> *mut VornStatement;
    pub fn vorn_connection_fd(connection: *mut VornConnection) -> i32;
    pub fn vorn_connection_host_state(connection: *mut VornConnection) -> *mut c_void;
    pub fn vorn_connection_set_host_state(
        connection: *mut VornConnection,
        data: *mut c_void,
        free: Option<unsafe extern "C" fn(*mut c_void)>,
    ) -> i32;
    pub fn vorn_statement_read(statement: *mut VornStatement) -> u32;
    pub fn vorn_statement_detach(statement: *mut VornStatement);

    pub fn vorn_statement_next(
        statement: *mut VornStatement,
        event: *mut VornEvent,
        error: *mut VornError,
    ) -> u32;
    pub fn vorn_statement_free(statement: *mut VornStatement);

    pub fn vorn_columns_len(columns: *const VornColumns) -> usize;
    pub fn vorn_columns_get(columns: *const VornColumns, index: usize, column: *mut VornColumn);
    pub fn vorn_columns_free(columns: *mut VornColumns);
    pub fn vorn_columns_identity(columns: *const VornColumns) -> *const c_void;

    pub fn vorn_row_view(row: *const VornRow, view: *mut VornRowView);
    pub fn vorn_row_free(row: *mut VornRow);
}
