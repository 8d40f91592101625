//! Connections to a MySQL server at run time, over the C++ client.
//!
//! The C++ runtime owns the sockets and runs every operation on its own I/O
//! thread; each operation here is a handle plus a [`WakeSlot`] that the C++
//! side wakes when the outcome (or, for a statement, the next batch of rows)
//! is there. Futures and streams therefore run on any executor. A row is the
//! C++ row packet, borrowed until the row is dropped.

mod ffi;
mod options;
mod pool;
mod reactor;
mod stream;
mod transaction;

use std::ffi::c_void;
use std::future::Future;
use std::pin::Pin;
use std::ptr::NonNull;
use std::sync::{Arc, Mutex, Once};
use std::task::{Context, Poll, Waker};

pub use options::MySqlConnectOptions;
pub use pool::{MySqlPool, MySqlPoolOptions, PoolConnection};
pub use reactor::{set_reactor, Reactor, ReactorRegistration};
pub use stream::MySqlStatementStream;
pub(crate) use stream::{StatementKind, StatementShared};
pub use transaction::Transaction;

pub(crate) use ffi::{vorn_row_free, vorn_row_view, VornRow, VornRowView};

use crate::error::Error;
use crate::migrate::{MigrateError, Migration, MigrationType};

/// Where a waiting future leaves its waker for the C++ side to wake.
#[derive(Default)]
pub(crate) struct WakeSlot {
    waker: Mutex<Option<Waker>>,
}

impl WakeSlot {
    /// Stores the task's waker (unless the same one is there already).
    pub(crate) fn register(&self, waker: &Waker) {
        let mut slot = self.waker.lock().unwrap_or_else(|e| e.into_inner());
        match &*slot {
            Some(current) if current.will_wake(waker) => {}
            _ => *slot = Some(waker.clone()),
        }
    }

    /// The C-side waker: one strong count of the slot, given up in `release`.
    pub(crate) fn to_ffi(self: &Arc<Self>) -> ffi::VornWaker {
        ffi::VornWaker {
            wake: Some(wake_slot),
            release: Some(release_slot),
            data: Arc::into_raw(self.clone()) as *mut c_void,
        }
    }
}

unsafe extern "C" fn wake_slot(data: *mut c_void) {
    // Nothing may unwind into C++.
    let _ = std::panic::catch_unwind(|| {
        // SAFETY: `data` came from `to_ffi`, whose strong count is still held
        // (the runtime calls `release` last).
        let slot = unsafe { &*(data as *const WakeSlot) };
        let waker = slot.waker.lock().unwrap_or_else(|e| e.into_inner()).take();
        if let Some(waker) = waker {
            waker.wake();
        }
    });
}

unsafe extern "C" fn release_slot(data: *mut c_void) {
    let _ = std::panic::catch_unwind(|| {
        // SAFETY: the count taken by `to_ffi`, given back once.
        drop(unsafe { Arc::from_raw(data as *const WakeSlot) });
    });
}

/// Makes the C++ side's log records reach the `log` facade, once per process.
pub(crate) fn init_runtime() {
    static INIT: Once = Once::new();
    INIT.call_once(|| {
        // SAFETY: the sink is a plain function that lives for the process.
        unsafe { ffi::vorn_runtime_set_log_sink(Some(log_sink), log::max_level() as u32) };
    });
}

unsafe extern "C" fn log_sink(
    level: u32,
    target: *const u8,
    target_len: usize,
    message: *const u8,
    message_len: usize,
) {
    let _ = std::panic::catch_unwind(|| {
        // SAFETY: the runtime passes valid byte ranges for the call's length.
        let (target, message) = unsafe {
            (
                std::slice::from_raw_parts(target, target_len),
                std::slice::from_raw_parts(message, message_len),
            )
        };
        let level = match level {
            1 => log::Level::Error,
            2 => log::Level::Warn,
            3 => log::Level::Info,
            4 => log::Level::Debug,
            _ => log::Level::Trace,
        };
        let target = String::from_utf8_lossy(target);
        let message = String::from_utf8_lossy(message);
        let logger = log::logger();
        let metadata = log::Metadata::builder()
            .level(level)
            .target(&target)
            .build();
        if logger.enabled(&metadata) {
            logger.log(
                &log::Record::builder()
                    .metadata(metadata)
                    .args(format_args!("{message}"))
                    .build(),
            );
        }
    });
}

/// Sets how many threads run the C++ side's I/O (one by default). Only takes
/// effect before the first connection; returns whether it did.
pub fn set_runtime_threads(threads: u32) -> bool {
    // SAFETY: a plain call without pointers.
    unsafe { ffi::vorn_runtime_set_threads(threads) == 0 }
}

/// Makes the C++ side's I/O threads keep polling the sockets for `window`
/// after each event before they sleep (off by default). An answer that
/// arrives within the window is read without waking a sleeping thread, which
/// on some machines (virtual ones especially) takes longer than a round trip
/// to a nearby server; the price is a processor kept busy for the window
/// after every event, so it suits latency-bound services with CPU to spare.
/// Microseconds, at most `u32::MAX`. Only takes effect before the first
/// connection; returns whether it did.
pub fn set_runtime_busy_poll(window: std::time::Duration) -> bool {
    let micros = u32::try_from(window.as_micros()).unwrap_or(u32::MAX);
    // SAFETY: a plain call without pointers.
    unsafe { ffi::vorn_runtime_set_busy_poll(micros) == 0 }
}

/// The `vorn::Error` for a C error record, which is freed.
pub(crate) fn take_error(mut record: ffi::VornError) -> Error {
    // SAFETY: a filled record holds `message_len` bytes at `message`, and
    // `io_kind_name_len` at `io_kind_name`.
    let message = unsafe { bytes(record.message, record.message_len) };
    let message = String::from_utf8_lossy(message).into_owned();
    let error = if record.kind == ffi::VORN_ERROR_MIGRATE {
        Error::from(migrate_error(&record, message))
    } else {
        error_of(&record, record.kind, message)
    };
    // SAFETY: the record was filled by the runtime and is freed once.
    unsafe { ffi::vorn_error_free(&mut record) };
    error
}

/// The error of kind `kind` that the record's fields describe.
fn error_of(record: &ffi::VornError, kind: u32, message: String) -> Error {
    match kind {
        ffi::VORN_ERROR_CONFIGURATION => Error::Configuration(message.into()),
        ffi::VORN_ERROR_INVALID_ARGUMENT => Error::InvalidArgument(message),
        ffi::VORN_ERROR_DATABASE => {
            let sql_state = (record.has_sql_state != 0)
                .then(|| record.sql_state.iter().map(|&c| c as u8 as char).collect());
            let number = u16::try_from(record.number).unwrap_or(u16::MAX);
            Error::Database(Box::new(crate::mysql::MySqlDatabaseError::new(
                number, sql_state, message,
            )))
        }
        ffi::VORN_ERROR_IO => {
            if record.os_code >= 0 {
                Error::Io(std::io::Error::from_raw_os_error(record.os_code))
            } else {
                // SAFETY: the record holds `io_kind_name_len` bytes at
                // `io_kind_name`.
                let name =
                    unsafe { bytes(record.io_kind_name as *const u8, record.io_kind_name_len) };
                Error::Io(std::io::Error::new(io_kind(name), message))
            }
        }
        ffi::VORN_ERROR_TLS => Error::Tls(message.into()),
        ffi::VORN_ERROR_POOL_TIMED_OUT => Error::PoolTimedOut,
        ffi::VORN_ERROR_POOL_CLOSED => Error::PoolClosed,
        ffi::VORN_ERROR_BEGIN_FAILED => Error::BeginFailed,
        _ => Error::Protocol(message),
    }
}

/// The migration error of a Migrate record (see the header for its fields).
fn migrate_error(record: &ffi::VornError, message: String) -> MigrateError {
    let (version, latest) = (record.version, record.latest);
    match record.migrate_kind {
        ffi::VORN_MIGRATE_EXECUTE => {
            MigrateError::Execute(error_of(record, record.cause_kind, message))
        }
        ffi::VORN_MIGRATE_EXECUTE_MIGRATION => {
            MigrateError::ExecuteMigration(error_of(record, record.cause_kind, message), version)
        }
        ffi::VORN_MIGRATE_VERSION_MISSING => MigrateError::VersionMissing(version),
        ffi::VORN_MIGRATE_VERSION_MISMATCH => MigrateError::VersionMismatch(version),
        ffi::VORN_MIGRATE_VERSION_NOT_PRESENT => MigrateError::VersionNotPresent(version),
        ffi::VORN_MIGRATE_VERSION_TOO_OLD => MigrateError::VersionTooOld(version, latest),
        ffi::VORN_MIGRATE_VERSION_TOO_NEW => MigrateError::VersionTooNew(version, latest),
        ffi::VORN_MIGRATE_FORCE_NOT_SUPPORTED => MigrateError::ForceNotSupported,
        ffi::VORN_MIGRATE_INVALID_MIX => MigrateError::InvalidMixReversibleAndSimple,
        ffi::VORN_MIGRATE_DIRTY => MigrateError::Dirty(version),
        // SOURCE, and any variant this side does not know: the text as sent.
        _ => MigrateError::Source(message.into()),
    }
}

unsafe fn bytes<'a>(data: *const u8, len: usize) -> &'a [u8] {
    if data.is_null() || len == 0 {
        &[]
    } else {
        // SAFETY: the caller's promise.
        unsafe { std::slice::from_raw_parts(data, len) }
    }
}

fn io_kind(name: &[u8]) -> std::io::ErrorKind {
    use std::io::ErrorKind::*;
    match name {
        b"NotFound" => NotFound,
        b"PermissionDenied" => PermissionDenied,
        b"ConnectionRefused" => ConnectionRefused,
        b"ConnectionReset" => ConnectionReset,
        b"ConnectionAborted" => ConnectionAborted,
        b"NotConnected" => NotConnected,
        b"AddrInUse" => AddrInUse,
        b"AddrNotAvailable" => AddrNotAvailable,
        b"BrokenPipe" => BrokenPipe,
        b"AlreadyExists" => AlreadyExists,
        b"WouldBlock" => WouldBlock,
        b"InvalidInput" => InvalidInput,
        b"InvalidData" => InvalidData,
        b"TimedOut" => TimedOut,
        b"WriteZero" => WriteZero,
        b"Interrupted" => Interrupted,
        b"Unsupported" => Unsupported,
        b"UnexpectedEof" => UnexpectedEof,
        b"OutOfMemory" => OutOfMemory,
        _ => Other,
    }
}

/// An operation with one outcome (connect, ping, close), polled until the
/// C++ side has it. Dropping it abandons the operation; the C++ side
/// finishes it in the background.
struct Operation {
    raw: NonNull<ffi::VornOperation>,
    slot: Arc<WakeSlot>,
}

// SAFETY: the handle is used by one thread at a time (it is polled through
// `Pin<&mut Self>`), and the C interface may be called from any thread.
unsafe impl Send for Operation {}

impl Operation {
    /// Submits an operation with `start`, which gets the waker.
    fn start(start: impl FnOnce(ffi::VornWaker) -> *mut ffi::VornOperation) -> Result<Self, Error> {
        init_runtime();
        let slot = Arc::new(WakeSlot::default());
        let waker = slot.to_ffi();
        match NonNull::new(start(waker)) {
            Some(raw) => Ok(Operation { raw, slot }),
            None => {
                // Nothing took the waker's count.
                // SAFETY: the count that `to_ffi` took.
                unsafe { release_slot(waker.data) };
                Err(out_of_memory())
            }
        }
    }
}

fn out_of_memory() -> Error {
    Error::Protocol("out of memory in the vorn runtime".into())
}

impl Future for Operation {
    type Output = Result<Option<NonNull<ffi::VornConnection>>, Error>;

    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Self::Output> {
        // SAFETY: the handle is live until drop.
        let ready = || unsafe { ffi::vorn_operation_poll(self.raw.as_ptr()) == ffi::VORN_READY };
        if !ready() {
            self.slot.register(cx.waker());
            if !ready() {
                return Poll::Pending;
            }
        }
        let mut connection = std::ptr::null_mut();
        let mut error = ffi::VornError::empty();
        // SAFETY: the operation is ready; its outcome is taken once (a
        // second poll after Ready is refused by the runtime as an error).
        let failed =
            unsafe { ffi::vorn_operation_take(self.raw.as_ptr(), &mut connection, &mut error) };
        if failed != 0 {
            return Poll::Ready(Err(take_error(error)));
        }
        Poll::Ready(Ok(NonNull::new(connection)))
    }
}

impl Drop for Operation {
    fn drop(&mut self) {
        // SAFETY: freed once.
        unsafe { ffi::vorn_operation_free(self.raw.as_ptr()) };
    }
}

/// What a migration call does.
#[derive(Debug, Clone, Copy)]
pub(crate) enum MigrateDirection {
    /// Applies what is pending.
    Run,
    /// Reverts the applied reversible migrations above the version.
    Undo(i64),
}

/// One connection to a MySQL server. Statements run on it one at a time
/// (through `&mut`); a statement whose future or stream was dropped early is
/// finished by the C++ side before the next one starts. Dropping the
/// connection closes it in the background.
pub struct MySqlConnection {
    raw: NonNull<ffi::VornConnection>,
    reactor: reactor::ReactorSlot,
    statements: Arc<StatementShared>,
    /// For a pool's connection: where its reactor registration and the
    /// statements' shared state wait for the next lend.
    kept: Option<Arc<Mutex<Kept>>>,
}

/// What a pooled connection keeps from one lend to the next, as its C++
/// host state: its socket stays registered with the executor's reactor,
/// and its statements find their column lists again.
#[derive(Default)]
struct Kept {
    reactor: reactor::ReactorSlot,
    statements: Arc<StatementShared>,
}

unsafe extern "C" fn free_kept(data: *mut c_void) {
    let _ = std::panic::catch_unwind(|| {
        // SAFETY: the count given to the pool in `from_lent`, freed once.
        drop(unsafe { Arc::from_raw(data as *const Mutex<Kept>) });
    });
}

// SAFETY: the handle is only used through `&mut self` (or moved), and the C
// interface may be called from any thread.
unsafe impl Send for MySqlConnection {}
// SAFETY: no method takes `&self` to reach the handle.
unsafe impl Sync for MySqlConnection {}

impl std::fmt::Debug for MySqlConnection {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("MySqlConnection").finish_non_exhaustive()
    }
}

impl MySqlConnection {
    /// Opens a connection to the server named by a `mysql://` URL (the same
    /// URL rules as the query macros').
    pub async fn connect(url: &str) -> Result<Self, Error> {
        let options: MySqlConnectOptions = url.parse()?;
        Self::connect_with(&options).await
    }

    /// Opens a connection with the given options.
    pub async fn connect_with(options: &MySqlConnectOptions) -> Result<Self, Error> {
        // SAFETY: the options handle is live; the runtime copies it.
        let operation =
            Operation::start(|waker| unsafe { ffi::vorn_connect(options.raw(), waker) })?;
        match operation.await? {
            Some(raw) => Ok(MySqlConnection::from_raw(raw)),
            None => Err(Error::Protocol(
                "connect finished without a connection".into(),
            )),
        }
    }

    /// Checks that the server answers (COM_PING).
    pub async fn ping(&mut self) -> Result<(), Error> {
        let operation = {
            let raw = self.raw.as_ptr();
            // SAFETY: the connection is live and held exclusively.
            Operation::start(|waker| unsafe { ffi::vorn_connection_ping(raw, waker) })?
        };
        operation.await.map(drop)
    }

    /// Closes the connection: waits for what the server still owes, says
    /// goodbye (COM_QUIT), and shuts the socket.
    pub async fn close(self) -> Result<(), Error> {
        let operation = {
            let this = std::mem::ManuallyDrop::new(self);
            // SAFETY: each field is read out once, and `this` is never
            // dropped.
            let (reactor, statements, kept) = unsafe {
                (
                    std::ptr::read(&this.reactor),
                    std::ptr::read(&this.statements),
                    std::ptr::read(&this.kept),
                )
            };
            // The reactor lets go of the socket before it closes.
            drop((reactor, statements, kept));
            let raw = this.raw.as_ptr();
            // SAFETY: the handle is consumed by the call (not freed again: the
            // connection is not dropped).
            Operation::start(|waker| unsafe { ffi::vorn_connection_close(raw, waker) })?
        };
        operation.await.map(drop)
    }

    /// Runs plain SQL text (several statements allowed, no arguments) in the
    /// text protocol and sums what it changed.
    pub async fn execute_text(
        &mut self,
        sql: &str,
    ) -> Result<crate::mysql::MySqlQueryResult, Error> {
        use futures_core::Stream as _;
        let mut stream = self.run(sql, StatementKind::Text);
        let mut total = crate::mysql::MySqlQueryResult::default();
        std::future::poll_fn(|cx| loop {
            match Pin::new(&mut stream).poll_next(cx) {
                Poll::Ready(Some(Ok(crate::executor::Either::Left(done)))) => total.extend(done),
                Poll::Ready(Some(Ok(crate::executor::Either::Right(_)))) => {}
                Poll::Ready(Some(Err(err))) => return Poll::Ready(Err(err)),
                Poll::Ready(None) => return Poll::Ready(Ok(())),
                Poll::Pending => return Poll::Pending,
            }
        })
        .await?;
        Ok(total)
    }

    /// Applies (`Run`) or reverts (`Undo`, down to `target` exclusive) the
    /// migrations on this connection, by the C++ client's one
    /// implementation of the rules (`vorn-mysql/src/migrate`).
    pub(crate) async fn migrate(
        &mut self,
        migrations: &[Migration],
        direction: MigrateDirection,
        ignore_missing: bool,
        locking: bool,
    ) -> Result<(), Error> {
        // Started outside the future's state: the borrowed records hold raw
        // pointers, which would make the future `!Send`.
        let operation = self.start_migrate(migrations, direction, ignore_missing, locking)?;
        operation.await.map(drop)
    }

    fn start_migrate(
        &mut self,
        migrations: &[Migration],
        direction: MigrateDirection,
        ignore_missing: bool,
        locking: bool,
    ) -> Result<Operation, Error> {
        let borrowed: Vec<ffi::VornMigration> = migrations
            .iter()
            .map(|m| ffi::VornMigration {
                version: m.version,
                description: m.description.as_ptr(),
                description_len: m.description.len(),
                sql: m.sql.as_ptr(),
                sql_len: m.sql.len(),
                checksum: m.checksum.as_ptr(),
                checksum_len: m.checksum.len(),
                migration_type: match m.migration_type {
                    MigrationType::Simple => 0,
                    MigrationType::ReversibleUp => 1,
                    MigrationType::ReversibleDown => 2,
                },
                no_tx: u8::from(m.no_tx),
            })
            .collect();
        let (direction, target) = match direction {
            MigrateDirection::Run => (ffi::VORN_MIGRATE_RUN, 0),
            MigrateDirection::Undo(target) => (ffi::VORN_MIGRATE_UNDO, target),
        };
        let mut flags = 0;
        if ignore_missing {
            flags |= ffi::VORN_MIGRATE_IGNORE_MISSING;
        }
        if !locking {
            flags |= ffi::VORN_MIGRATE_NO_LOCK;
        }
        let raw = self.raw.as_ptr();
        // SAFETY: the connection is live and held exclusively; the
        // migrations' bytes are borrowed for the call, which copies them.
        Operation::start(|waker| unsafe {
            ffi::vorn_connection_migrate(
                raw,
                borrowed.as_ptr(),
                borrowed.len(),
                direction,
                target,
                flags,
                waker,
            )
        })
    }

    /// Starts one statement: the stream of its results and rows.
    pub(crate) fn run(&mut self, sql: &str, kind: StatementKind) -> MySqlStatementStream<'_> {
        let reactor = self.reactor.current(self.raw);
        MySqlStatementStream::start(self.raw, &self.statements, reactor, sql, kind)
    }

    fn from_raw(raw: NonNull<ffi::VornConnection>) -> Self {
        MySqlConnection {
            raw,
            reactor: reactor::ReactorSlot::default(),
            statements: Arc::default(),
            kept: None,
        }
    }

    /// A connection lent by a pool, with what it kept since its last lend.
    pub(crate) fn from_lent(raw: NonNull<ffi::VornConnection>) -> Self {
        // SAFETY: the connection was just lent; nothing runs on it.
        let data = unsafe { ffi::vorn_connection_host_state(raw.as_ptr()) };
        let kept = if data.is_null() {
            let kept = Arc::new(Mutex::new(Kept::default()));
            let data = Arc::into_raw(kept.clone()) as *mut c_void;
            // SAFETY: as above; on success the pool owns that count and frees
            // it with `free_kept`.
            let set =
                unsafe { ffi::vorn_connection_set_host_state(raw.as_ptr(), data, Some(free_kept)) };
            if set == 0 {
                // SAFETY: not taken; the count is given back here.
                drop(unsafe { Arc::from_raw(data as *const Mutex<Kept>) });
                return Self::from_raw(raw);
            }
            kept
        } else {
            let data = data as *const Mutex<Kept>;
            // SAFETY: set by `from_lent` and alive while the pool holds the
            // connection, which it does while it is lent; one more count.
            unsafe {
                Arc::increment_strong_count(data);
                Arc::from_raw(data)
            }
        };
        let (reactor, statements) = {
            let mut state = kept.lock().unwrap_or_else(|e| e.into_inner());
            (std::mem::take(&mut state.reactor), state.statements.clone())
        };
        MySqlConnection {
            raw,
            reactor,
            statements,
            kept: Some(kept),
        }
    }
}

impl Drop for MySqlConnection {
    fn drop(&mut self) {
        if let Some(kept) = self.kept.take() {
            let mut state = kept.lock().unwrap_or_else(|e| e.into_inner());
            state.reactor = std::mem::take(&mut self.reactor);
        }
        // SAFETY: freed once; the runtime closes it after pending work.
        unsafe { ffi::vorn_connection_free(self.raw.as_ptr()) };
    }
}
