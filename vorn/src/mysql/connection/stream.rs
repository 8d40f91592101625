//! The results of one running statement, as a stream.

use std::ffi::c_void;
use std::marker::PhantomData;
use std::pin::Pin;
use std::ptr::NonNull;
use std::sync::{Arc, Mutex, OnceLock};
use std::task::{Context, Poll};

use futures_core::Stream;

use super::reactor::{ReactorSlot, Registration};
use super::{ffi, init_runtime, out_of_memory, take_error, MySqlConnection, WakeSlot};
use crate::error::Error;
use crate::executor::Either;
use crate::mysql::{
    ColumnFlags, ColumnType, MySqlArguments, MySqlColumn, MySqlQueryResult, MySqlRow,
    MySqlTypeInfo, MySqlValueFormat,
};

/// How a statement is sent.
pub(crate) enum StatementKind<'a> {
    /// Plain SQL text (the text protocol); several statements allowed.
    Text,
    /// Prepared (through the connection's statement cache) and executed with
    /// these arguments in the binary protocol.
    Prepared(&'a MySqlArguments),
}

/// The results of one statement on a connection: a `MySqlQueryResult` for
/// each statement that finished, the rows in between. Dropping the stream
/// early is safe: the C++ side stops handing out rows and the connection's
/// next statement first reads and discards what the server still owes.
pub struct MySqlStatementStream<'c> {
    raw: Option<NonNull<ffi::VornStatement>>,
    slot: Arc<WakeSlot>,
    /// The connection's; none for a stream that ran nothing.
    shared: Option<Arc<StatementShared>>,
    /// Set when the answer may be read on the task's thread.
    reactor: Option<Arc<Registration>>,
    columns: Arc<[MySqlColumn]>,
    format: MySqlValueFormat,
    failed: Option<Error>,
    done: bool,
    connection: PhantomData<&'c mut MySqlConnection>,
}

// SAFETY: the handle is used by one thread at a time (through
// `Pin<&mut Self>`); the C interface may be called from any thread.
unsafe impl Send for MySqlStatementStream<'_> {}

/// What the statements of one connection share, one after the other: the
/// slot their wake-ups go through and the column lists of recent results.
/// A wake-up meant for an earlier statement that was dropped may reach a
/// later one; that only makes its task poll once more.
#[derive(Default)]
pub(crate) struct StatementShared {
    slot: Arc<WakeSlot>,
    columns: Mutex<ColumnLists>,
}

/// The column lists of the results a connection read last, most recent
/// first: a statement run again (the usual case) gets the same list back
/// instead of building its names and types anew.
#[derive(Default)]
struct ColumnLists {
    recent: Vec<RecentColumns>,
}

/// A list handed out, with the C++ list it was built from. Holding that
/// keeps its identity from being given to another list.
struct RecentColumns {
    raw: OwnedColumns,
    list: Arc<[MySqlColumn]>,
}

/// How many column lists a connection keeps.
const RECENT_COLUMN_LISTS: usize = 4;

impl ColumnLists {
    /// The list the C++ side describes, reused when it is one of the recent
    /// ones: the C++ list itself again (a cached statement whose columns did
    /// not change), or one with the same names and definitions.
    fn get(&mut self, raw: OwnedColumns) -> Arc<[MySqlColumn]> {
        let identity = raw.identity();
        let found = self
            .recent
            .iter()
            .position(|recent| recent.raw.identity() == identity)
            .or_else(|| {
                self.recent
                    .iter()
                    .position(|recent| same_columns(&recent.list, &raw))
            });
        let entry = match found {
            Some(at) => {
                let mut entry = self.recent.remove(at);
                entry.raw = raw;
                entry
            }
            None => RecentColumns {
                list: columns_of(&raw),
                raw,
            },
        };
        let list = entry.list.clone();
        self.recent.insert(0, entry);
        self.recent.truncate(RECENT_COLUMN_LISTS);
        list
    }
}

/// Whether `list` has the names and definitions of the C++ list.
fn same_columns(list: &[MySqlColumn], raw: &OwnedColumns) -> bool {
    list.len() == raw.len()
        && list.iter().enumerate().all(|(index, column)| {
            // SAFETY: `index` is below the length; the name lives with the
            // list, which `raw` holds.
            let (raw_column, name) = unsafe {
                let raw_column = raw.column(index);
                let name = super::bytes(raw_column.name, raw_column.name_len);
                (raw_column, name)
            };
            column.name().as_bytes() == name
                && column
                    .type_info()
                    .same_definition(&type_info_of(&raw_column))
        })
}

/// A column list of the C++ side, freed on drop.
struct OwnedColumns(NonNull<ffi::VornColumns>);

// SAFETY: the list is immutable and may be read and freed on any thread.
unsafe impl Send for OwnedColumns {}

impl OwnedColumns {
    fn len(&self) -> usize {
        // SAFETY: the list is live while owned.
        unsafe { ffi::vorn_columns_len(self.0.as_ptr()) }
    }

    fn identity(&self) -> *const c_void {
        // SAFETY: as above.
        unsafe { ffi::vorn_columns_identity(self.0.as_ptr()) }
    }

    /// Column `index`; its name lives with the list.
    ///
    /// # Safety
    /// `index` is below the length.
    unsafe fn column(&self, index: usize) -> ffi::VornColumn {
        let mut column = std::mem::MaybeUninit::<ffi::VornColumn>::uninit();
        // SAFETY: the list is live and `index` within it; the call fills the
        // record.
        unsafe {
            ffi::vorn_columns_get(self.0.as_ptr(), index, column.as_mut_ptr());
            column.assume_init()
        }
    }
}

impl Drop for OwnedColumns {
    fn drop(&mut self) {
        // SAFETY: owned, freed once.
        unsafe { ffi::vorn_columns_free(self.0.as_ptr()) }
    }
}

impl<'c> MySqlStatementStream<'c> {
    /// Submits the statement at once (the SQL and arguments are copied);
    /// with a `reactor` registration, its answer may be read on the task's
    /// thread.
    pub(crate) fn start(
        connection: NonNull<ffi::VornConnection>,
        shared: &Arc<StatementShared>,
        reactor: Option<Arc<Registration>>,
        sql: &str,
        kind: StatementKind<'_>,
    ) -> Self {
        init_runtime();
        let mut params = Vec::new();
        let (param_count, prepared, format) = match kind {
            StatementKind::Text => (0, 0, MySqlValueFormat::Text),
            StatementKind::Prepared(arguments) => {
                arguments.write_execute_params(&mut params);
                (arguments.len(), 1, MySqlValueFormat::Binary)
            }
        };
        let flags = ReactorSlot::run_flags(&reactor);
        let mut stream = MySqlStatementStream {
            raw: None,
            slot: shared.slot.clone(),
            shared: Some(shared.clone()),
            reactor,
            columns: no_columns(),
            format,
            failed: None,
            done: false,
            connection: PhantomData,
        };
        let Ok(param_count) = u32::try_from(param_count) else {
            stream.failed = Some(Error::InvalidArgument(format!(
                "{param_count} arguments are more than a statement can take"
            )));
            return stream;
        };
        let waker = stream.slot.to_ffi();
        // SAFETY: the connection is live and held exclusively for 'c; the
        // byte ranges are valid for the call, which copies them.
        let raw = unsafe {
            ffi::vorn_connection_run(
                connection.as_ptr(),
                sql.as_ptr(),
                sql.len(),
                params.as_ptr(),
                params.len(),
                param_count,
                prepared,
                flags,
                waker,
            )
        };
        match NonNull::new(raw) {
            Some(raw) => stream.raw = Some(raw),
            None => {
                // SAFETY: nothing took the waker's count.
                unsafe { super::release_slot(waker.data) };
                stream.failed = Some(out_of_memory());
            }
        }
        stream
    }

    /// A stream that yields `error` and ends, having run nothing.
    pub(crate) fn failed(error: Error) -> Self {
        MySqlStatementStream {
            raw: None,
            slot: Arc::new(WakeSlot::default()),
            shared: None,
            reactor: None,
            columns: no_columns(),
            format: MySqlValueFormat::Binary,
            failed: Some(error),
            done: false,
            connection: PhantomData,
        }
    }

    fn next_event(&mut self, event: &mut ffi::VornEvent, error: &mut ffi::VornError) -> u32 {
        let Some(raw) = self.raw else {
            return ffi::VORN_EVENT_END;
        };
        // SAFETY: the handle is live until drop; the records are ours.
        unsafe { ffi::vorn_statement_next(raw.as_ptr(), event, error) }
    }
}

/// The list of no columns, shared.
fn no_columns() -> Arc<[MySqlColumn]> {
    static NONE: OnceLock<Arc<[MySqlColumn]>> = OnceLock::new();
    NONE.get_or_init(|| Arc::from(Vec::new())).clone()
}

fn type_info_of(column: &ffi::VornColumn) -> MySqlTypeInfo {
    let r#type = ColumnType::from_code(column.r#type).unwrap_or(ColumnType::Null);
    let type_info = MySqlTypeInfo::new(
        r#type,
        ColumnFlags::from_bits_truncate(column.flags),
        (column.has_max_size != 0).then_some(column.max_size),
    );
    if column.has_charset != 0 {
        type_info.with_charset(column.charset)
    } else {
        type_info
    }
}

/// The columns of a result set, numbered.
fn columns_of(raw: &OwnedColumns) -> Arc<[MySqlColumn]> {
    let columns: Vec<MySqlColumn> = (0..raw.len())
        .map(|index| {
            // SAFETY: `index` is below the length; the name lives with the
            // list and is copied here.
            let (column, name) = unsafe {
                let column = raw.column(index);
                let name = super::bytes(column.name, column.name_len);
                (column, name)
            };
            MySqlColumn::new(
                String::from_utf8_lossy(name).as_ref(),
                type_info_of(&column),
            )
        })
        .collect();
    crate::mysql::row::numbered(columns)
}

/// The columns of a result set, from the connection's recent lists when
/// there are any; takes the C++ list.
fn take_columns(
    raw: NonNull<ffi::VornColumns>,
    shared: Option<&StatementShared>,
) -> Arc<[MySqlColumn]> {
    let raw = OwnedColumns(raw);
    match shared {
        Some(shared) => shared
            .columns
            .lock()
            .unwrap_or_else(|e| e.into_inner())
            .get(raw),
        None => columns_of(&raw),
    }
}

impl Stream for MySqlStatementStream<'_> {
    type Item = Result<Either<MySqlQueryResult, MySqlRow>, Error>;

    fn poll_next(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Option<Self::Item>> {
        let this = &mut *self;
        if let Some(error) = this.failed.take() {
            this.done = true;
            return Poll::Ready(Some(Err(error)));
        }
        if this.done {
            return Poll::Ready(None);
        }
        loop {
            let mut event = ffi::VornEvent::empty();
            let mut error = ffi::VornError::empty();
            let mut kind = this.next_event(&mut event, &mut error);
            if kind == ffi::VORN_EVENT_PENDING {
                // Registered before asking again, so a wake-up in between is
                // not lost.
                this.slot.register(cx.waker());
                kind = this.next_event(&mut event, &mut error);
                if kind == ffi::VORN_EVENT_PENDING {
                    return Poll::Pending;
                }
            }
            match kind {
                ffi::VORN_EVENT_READ => {
                    let Some(raw) = this.raw else { continue };
                    match this
                        .reactor
                        .as_ref()
                        .map(|reactor| reactor.poll_read(cx, raw))
                    {
                        Some(Poll::Pending) => return Poll::Pending,
                        Some(Poll::Ready(true)) => {}
                        // SAFETY: the handle is live; the rest is read by the
                        // runtime's thread and wakes the task as usual.
                        _ => unsafe { ffi::vorn_statement_detach(raw.as_ptr()) },
                    }
                }
                ffi::VORN_EVENT_COLUMNS => {
                    let Some(columns) = NonNull::new(event.columns) else {
                        this.done = true;
                        return Poll::Ready(Some(Err(out_of_memory())));
                    };
                    this.columns = take_columns(columns, this.shared.as_deref());
                }
                ffi::VORN_EVENT_ROW => {
                    let Some(row) = NonNull::new(event.row) else {
                        this.done = true;
                        return Poll::Ready(Some(Err(out_of_memory())));
                    };
                    let row = MySqlRow::from_foreign(this.columns.clone(), row, this.format);
                    if row.is_err() {
                        this.done = true;
                    }
                    return Poll::Ready(Some(row.map(Either::Right)));
                }
                ffi::VORN_EVENT_DONE => {
                    return Poll::Ready(Some(Ok(Either::Left(MySqlQueryResult::new(
                        event.rows_affected,
                        event.last_insert_id,
                        event.warnings,
                    )))))
                }
                ffi::VORN_EVENT_ERROR => {
                    this.done = true;
                    return Poll::Ready(Some(Err(take_error(error))));
                }
                _ => {
                    this.done = true;
                    return Poll::Ready(None);
                }
            }
        }
    }
}

impl Drop for MySqlStatementStream<'_> {
    fn drop(&mut self) {
        if let Some(raw) = self.raw {
            // SAFETY: freed once; the runtime finishes the statement.
            unsafe { ffi::vorn_statement_free(raw.as_ptr()) };
        }
    }
}
