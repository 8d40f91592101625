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

pub type VornLogSink = unsafe extern "C" fn(u32, *const u8, usize, *const u8, usize);

extern "C" {
    pub fn vorn_error_free(error: *mut VornError);
    pub fn vorn_runtime_set_threads(threads: u32) -> c_int;
    pub fn vorn_runtime_set_log_sink(sink: Option<VornLogSink>, max_level: u32);

    pub fn vorn_options_parse(
        url: *const u8,
        len: usize,
        error: *mut VornError,
    ) -> *mut VornOptions;
    pub fn vorn_options_clone(options: *const VornOptions) -> *mut VornOptions;
    pub fn vorn_options_free(options: *mut VornOptions);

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
    pub fn vorn_connection_run(
        connection: *mut VornConnection,
        sql: *const u8,
        sql_len: usize,
        params: *const u8,
        params_len: usize,
        param_count: u32,
        prepared: u32,
        waker: VornWaker,
    ) -> *mut VornStatement;

    pub fn vorn_statement_next(
        statement: *mut VornStatement,
        event: *mut VornEvent,
        error: *mut VornError,
    ) -> u32;
    pub fn vorn_statement_free(statement: *mut VornStatement);

    pub fn vorn_columns_len(columns: *const VornColumns) -> usize;
    pub fn vorn_columns_get(columns: *const VornColumns, index: usize, column: *mut VornColumn);
    pub fn vorn_columns_free(columns: *mut VornColumns);

    pub fn vorn_row_view(row: *const VornRow, view: *mut VornRowView);
    pub fn vorn_row_free(row: *mut VornRow);
}
