//! The error type of every database operation, and the helpers that derived
//! code uses to build it.

use std::error::Error as StdError;
use std::fmt::{self, Debug, Display};

/// An owned, type-erased error that may cross threads.
pub type BoxDynError = Box<dyn StdError + 'static + Send + Sync>;

/// The result of a database operation.
pub type Result<T, E = Error> = std::result::Result<T, E>;

/// Every failure of the database layer.
#[derive(Debug)]
#[non_exhaustive]
pub enum Error {
    /// The connection options were not usable.
    Configuration(BoxDynError),
    /// A caller passed a value that the operation cannot use.
    InvalidArgument(String),
    /// The server reported an error.
    Database(Box<dyn DatabaseError>),
    /// Talking to the server failed.
    Io(std::io::Error),
    /// The TLS upgrade failed.
    Tls(BoxDynError),
    /// The server sent data that the client cannot make sense of.
    Protocol(String),
    /// A query that had to return a row returned none.
    RowNotFound,
    /// A type named in a query is unknown to the server.
    TypeNotFound {
        /// The type's name.
        type_name: String,
    },
    /// A column position past the end of the row.
    ColumnIndexOutOfBounds {
        /// The position asked for.
        index: usize,
        /// The number of columns.
        len: usize,
    },
    /// A column name that the row does not have.
    ColumnNotFound(String),
    /// A column value could not be decoded into the asked type.
    ColumnDecode {
        /// The column, by position or name.
        index: String,
        /// Why the value does not decode.
        source: BoxDynError,
    },
    /// A bind argument could not be encoded.
    Encode(BoxDynError),
    /// A value could not be decoded.
    Decode(BoxDynError),
    /// A value could not be mapped by the driver-independent layer.
    AnyDriverError(BoxDynError),
    /// No connection became free in time.
    PoolTimedOut,
    /// The pool was closed while waiting for a connection.
    PoolClosed,
    /// A background worker stopped unexpectedly.
    WorkerCrashed,
    /// Applying migrations failed; the payload is the migration error.
    Migrate(BoxDynError),
    /// A savepoint was asked for at the outermost transaction level.
    InvalidSavePointStatement,
    /// The connection was not in the expected state after `BEGIN`.
    BeginFailed,
}

impl Error {
    /// A configuration error from any error value.
    pub fn config(err: impl StdError + Send + Sync + 'static) -> Self {
        Error::Configuration(Box::new(err))
    }

    /// A TLS error from any error value.
    pub fn tls(err: impl StdError + Send + Sync + 'static) -> Self {
        Error::Tls(Box::new(err))
    }

    /// A protocol error carrying the display text of `err`.
    pub fn protocol(err: impl Display) -> Self {
        Error::Protocol(err.to_string())
    }

    /// The server error inside a `Database` error, if this is one.
    pub fn as_database_error(&self) -> Option<&dyn DatabaseError> {
        match self {
            Error::Database(err) => Some(&**err),
            _ => None,
        }
    }

    /// Consumes the error, returning the server error if this is one.
    pub fn into_database_error(self) -> Option<Box<dyn DatabaseError>> {
        match self {
            Error::Database(err) => Some(err),
            _ => None,
        }
    }
}

impl Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            Error::Configuration(e) => write!(f, "error with configuration: {e}"),
            Error::InvalidArgument(text) => f.write_str(text),
            Error::Database(e) => write!(f, "error returned from database: {e}"),
            Error::Io(e) => write!(f, "error communicating with database: {e}"),
            Error::Tls(e) => write!(
                f,
                "error occurred while attempting to establish a TLS connection: {e}"
            ),
            Error::Protocol(text) => write!(f, "encountered unexpected or invalid data: {text}"),
            Error::RowNotFound => {
                f.write_str("no rows returned by a query that expected to return at least one row")
            }
            Error::TypeNotFound { type_name } => write!(f, "type named {type_name} not found"),
            Error::ColumnIndexOutOfBounds { index, len } => write!(
                f,
                "column index out of bounds: the len is {len}, but the index is {index}"
            ),
            Error::ColumnNotFound(name) => write!(f, "no column found for name: {name}"),
            Error::ColumnDecode { index, source } => {
                write!(f, "error occurred while decoding column {index}: {source}")
            }
            Error::Encode(e) => write!(f, "error occurred while encoding a value: {e}"),
            Error::Decode(e) => write!(f, "error occurred while decoding: {e}"),
            Error::AnyDriverError(e) => write!(f, "error in Any driver mapping: {e}"),
            Error::PoolTimedOut => {
                f.write_str("pool timed out while waiting for an open connection")
            }
            Error::PoolClosed => f.write_str("attempted to acquire a connection on a closed pool"),
            Error::WorkerCrashed => {
                f.write_str("attempted to communicate with a crashed background worker")
            }
            Error::Migrate(e) => Display::fmt(e, f),
            Error::InvalidSavePointStatement => {
                f.write_str("attempted to call begin_with at non-zero transaction depth")
            }
            Error::BeginFailed => f.write_str(
                "got unexpected connection status after attempting to begin transaction",
            ),
        }
    }
}

impl StdError for Error {
    fn source(&self) -> Option<&(dyn StdError + 'static)> {
        match self {
            Error::Database(e) => Some(e.as_error()),
            Error::Io(e) => Some(e),
            Error::ColumnDecode { source, .. } => Some(&**source),
            Error::Configuration(e)
            | Error::Tls(e)
            | Error::Encode(e)
            | Error::Decode(e)
            | Error::AnyDriverError(e)
            | Error::Migrate(e) => Some(&**e),
            _ => None,
        }
    }
}

impl From<std::io::Error> for Error {
    fn from(err: std::io::Error) -> Self {
        Error::Io(err)
    }
}

impl From<BoxDynError> for Error {
    /// A failure of encoding a bind argument.
    fn from(err: BoxDynError) -> Self {
        Error::Encode(err)
    }
}

impl<E: DatabaseError> From<E> for Error {
    fn from(err: E) -> Self {
        Error::Database(Box::new(err))
    }
}

/// The classification of a server error.
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash)]
#[non_exhaustive]
pub enum ErrorKind {
    /// A unique or primary key would hold a value twice.
    UniqueViolation,
    /// A foreign key would point at no row.
    ForeignKeyViolation,
    /// A NOT NULL column would hold NULL.
    NotNullViolation,
    /// A CHECK constraint does not hold.
    CheckViolation,
    /// Any other server error.
    Other,
}

/// An error reported by the database server.
pub trait DatabaseError: 'static + Send + Sync + StdError {
    /// The server's message.
    fn message(&self) -> &str;

    /// The SQL state, when the server sent one.
    fn code(&self) -> Option<std::borrow::Cow<'_, str>> {
        None
    }

    /// This error as a standard error.
    fn as_error(&self) -> &(dyn StdError + Send + Sync + 'static);

    /// This error as a mutable standard error.
    fn as_error_mut(&mut self) -> &mut (dyn StdError + Send + Sync + 'static);

    /// This error as a boxed standard error.
    fn into_error(self: Box<Self>) -> BoxDynError;

    /// Whether a connection attempt that failed with this error may succeed when tried again.
    fn is_transient_in_connect_phase(&self) -> bool {
        false
    }

    /// The violated constraint, when the server names it.
    fn constraint(&self) -> Option<&str> {
        None
    }

    /// The table concerned, when the server names it.
    fn table(&self) -> Option<&str> {
        None
    }

    /// What kind of constraint or condition the error is about.
    fn kind(&self) -> ErrorKind;

    /// Whether the error is a unique-key violation.
    fn is_unique_violation(&self) -> bool {
        matches!(self.kind(), ErrorKind::UniqueViolation)
    }

    /// Whether the error is a foreign-key violation.
    fn is_foreign_key_violation(&self) -> bool {
        matches!(self.kind(), ErrorKind::ForeignKeyViolation)
    }

    /// Whether the error is a CHECK constraint violation.
    fn is_check_violation(&self) -> bool {
        matches!(self.kind(), ErrorKind::CheckViolation)
    }
}

impl dyn DatabaseError {
    /// The concrete server error, if it is of type `E`.
    pub fn try_downcast_ref<E: DatabaseError>(&self) -> Option<&E> {
        self.as_error().downcast_ref()
    }
}

/// Errors raised while decoding a value, before it reaches `Error`.
pub(crate) fn unexpected_null() -> BoxDynError {
    "unexpected null; try decoding as an `Option`".into()
}

/// The error of a column whose SQL type the Rust type cannot decode.
pub(crate) fn mismatched_types<DB, T>(ty: &DB::TypeInfo) -> BoxDynError
where
    DB: crate::database::Database,
    T: crate::types::Type<DB> + ?Sized,
{
    use crate::type_info::TypeInfo as _;
    format!(
        "mismatched types; Rust type `{}` (as SQL type `{}`) is not compatible with SQL type `{}`",
        std::any::type_name::<T>(),
        T::type_info().name(),
        ty.name()
    )
    .into()
}

/// Turns the error of a user conversion into the source of a
/// `ColumnDecode` error. Values that implement `std::error::Error` are
/// boxed as they are; other values are kept by their display text, or by
/// their debug text when they cannot be displayed.
#[doc(hidden)]
#[macro_export]
macro_rules! __spec_error {
    ($e:expr) => {{
        #[allow(unused_imports)]
        use $crate::error::__error_source::{ViaDebug as _, ViaDisplay as _, ViaError as _};
        let e = $e;
        (&&&$crate::error::__error_source::Probe(&e))
            .__vorn_error_tag()
            .into_box(e)
    }};
}

/// Dispatch by method resolution: the probe is tried by value first (error
/// values), then after one and two dereferences (displayable, then debuggable
/// values). Each step picks a tag whose `into_box` knows how to box the value.
#[doc(hidden)]
pub mod __error_source {
    use super::BoxDynError;
    use std::error::Error as StdError;
    use std::fmt::{Debug, Display};

    pub struct Probe<'a, E>(pub &'a E);

    pub struct ErrorTag;
    pub struct DisplayTag;
    pub struct DebugTag;

    impl ErrorTag {
        pub fn into_box<E: StdError + Send + Sync + 'static>(self, e: E) -> BoxDynError {
            Box::new(e)
        }
    }

    impl DisplayTag {
        pub fn into_box<E: Display>(self, e: E) -> BoxDynError {
            e.to_string().into()
        }
    }

    impl DebugTag {
        pub fn into_box<E: Debug>(self, e: E) -> BoxDynError {
            format!("{e:?}").into()
        }
    }

    pub trait ViaError {
        fn __vorn_error_tag(&self) -> ErrorTag {
            ErrorTag
        }
    }

    impl<E: StdError + Send + Sync + 'static> ViaError for &&Probe<'_, E> {}

    pub trait ViaDisplay {
        fn __vorn_error_tag(&self) -> DisplayTag {
            DisplayTag
        }
    }

    impl<E: Display> ViaDisplay for &Probe<'_, E> {}

    pub trait ViaDebug {
        fn __vorn_error_tag(&self) -> DebugTag {
            DebugTag
        }
    }

    impl<E: Debug> ViaDebug for Probe<'_, E> {}
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::mysql::MySqlDatabaseError;

    #[derive(Debug)]
    struct Plain(&'static str);

    impl Display for Plain {
        fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
            f.write_str(self.0)
        }
    }

    impl StdError for Plain {}

    fn boxed(text: &'static str) -> BoxDynError {
        Box::new(Plain(text))
    }

    #[test]
    fn every_variant_displays_its_text() {
        let io = std::io::Error::new(std::io::ErrorKind::ConnectionReset, "reset");
        let server = MySqlDatabaseError::new(1064, Some("42000".into()), "syntax error");
        let cases: Vec<(Error, &str)> = vec![
            (
                Error::Configuration(boxed("bad url")),
                "error with configuration: bad url",
            ),
            (Error::InvalidArgument("no".into()), "no"),
            (
                server.into(),
                "error returned from database: 1064 (42000): syntax error",
            ),
            (io.into(), "error communicating with database: reset"),
            (
                Error::Tls(boxed("handshake")),
                "error occurred while attempting to establish a TLS connection: handshake",
            ),
            (
                Error::protocol("short packet"),
                "encountered unexpected or invalid data: short packet",
            ),
            (
                Error::RowNotFound,
                "no rows returned by a query that expected to return at least one row",
            ),
            (
                Error::TypeNotFound {
                    type_name: "geo".into(),
                },
                "type named geo not found",
            ),
            (
                Error::ColumnIndexOutOfBounds { index: 5, len: 2 },
                "column index out of bounds: the len is 2, but the index is 5",
            ),
            (
                Error::ColumnNotFound("id".into()),
                "no column found for name: id",
            ),
            (
                Error::ColumnDecode {
                    index: "\"id\"".into(),
                    source: boxed("bad"),
                },
                "error occurred while decoding column \"id\": bad",
            ),
            (
                Error::from(boxed("too big")),
                "error occurred while encoding a value: too big",
            ),
            (
                Error::Decode("x".into()),
                "error occurred while decoding: x",
            ),
            (
                Error::AnyDriverError(boxed("y")),
                "error in Any driver mapping: y",
            ),
            (
                Error::PoolTimedOut,
                "pool timed out while waiting for an open connection",
            ),
            (
                Error::PoolClosed,
                "attempted to acquire a connection on a closed pool",
            ),
            (
                Error::WorkerCrashed,
                "attempted to communicate with a crashed background worker",
            ),
            (
                Error::Migrate(boxed("migration 3 is partially applied")),
                "migration 3 is partially applied",
            ),
            (
                Error::InvalidSavePointStatement,
                "attempted to call begin_with at non-zero transaction depth",
            ),
            (
                Error::BeginFailed,
                "got unexpected connection status after attempting to begin transaction",
            ),
        ];
        for (err, text) in cases {
            assert_eq!(err.to_string(), text, "{err:?}");
        }
    }

    #[test]
    fn sources_are_the_payload_errors() {
        let with_source = [
            Error::config(Plain("a")),
            Error::tls(Plain("a")),
            Error::Encode(boxed("a")),
            Error::Decode(boxed("a")),
            Error::AnyDriverError(boxed("a")),
            Error::Migrate(boxed("a")),
            Error::ColumnDecode {
                index: "0".into(),
                source: boxed("a"),
            },
        ];
        for err in &with_source {
            assert_eq!(
                err.source().map(ToString::to_string).as_deref(),
                Some("a"),
                "{err:?}"
            );
        }
        let io = Error::from(std::io::Error::other("disk"));
        assert_eq!(io.source().unwrap().to_string(), "disk");
        let server = Error::from(MySqlDatabaseError::new(1, None, "m"));
        assert_eq!(server.source().unwrap().to_string(), "1: m");
        for err in [
            Error::RowNotFound,
            Error::Protocol("p".into()),
            Error::ColumnNotFound("c".into()),
        ] {
            assert!(err.source().is_none(), "{err:?}");
        }
        assert_eq!(
            format!("{:?}", Error::ColumnIndexOutOfBounds { index: 1, len: 0 }),
            "ColumnIndexOutOfBounds { index: 1, len: 0 }"
        );
    }

    #[test]
    fn server_errors_are_classified_by_number() {
        let cases = [
            (1062, Some("23000"), ErrorKind::UniqueViolation),
            (1859, None, ErrorKind::UniqueViolation),
            (1451, Some("HY000"), ErrorKind::ForeignKeyViolation),
            (1452, None, ErrorKind::ForeignKeyViolation),
            (1048, Some("23000"), ErrorKind::NotNullViolation),
            (3819, Some("HY000"), ErrorKind::CheckViolation),
            (4025, Some("23000"), ErrorKind::CheckViolation),
            (4025, Some("HY000"), ErrorKind::Other),
            (4025, None, ErrorKind::Other),
            (1064, Some("42000"), ErrorKind::Other),
        ];
        for (number, state, kind) in cases {
            let err = MySqlDatabaseError::new(number, state.map(str::to_owned), "m");
            assert_eq!(DatabaseError::kind(&err), kind, "{number} {state:?}");
            assert_eq!(
                err.is_unique_violation(),
                kind == ErrorKind::UniqueViolation
            );
            assert_eq!(
                err.is_foreign_key_violation(),
                kind == ErrorKind::ForeignKeyViolation
            );
            assert_eq!(err.is_check_violation(), kind == ErrorKind::CheckViolation);
        }
        let err = MySqlDatabaseError::new(1045, None, "Access denied");
        assert_eq!(err.to_string(), "1045: Access denied");
        assert_eq!(DatabaseError::code(&err), None);
        assert_eq!(
            format!("{err:?}"),
            "MySqlDatabaseError { code: None, number: 1045, message: \"Access denied\" }"
        );
        let wrapped = Error::from(err);
        let inner = wrapped.as_database_error().unwrap();
        assert_eq!(
            inner
                .try_downcast_ref::<MySqlDatabaseError>()
                .unwrap()
                .number(),
            1045
        );
    }

    #[test]
    fn conversion_errors_become_sources_by_what_they_implement() {
        #[derive(Debug)]
        #[allow(dead_code)]
        struct DebugOnly {
            code: u8,
        }
        let from_error = crate::__spec_error!(u8::try_from(300i32).unwrap_err());
        assert!(from_error
            .downcast_ref::<std::num::TryFromIntError>()
            .is_some());
        let from_display = crate::__spec_error!(String::from("not a level"));
        assert_eq!(from_display.to_string(), "not a level");
        let from_debug = crate::__spec_error!(DebugOnly { code: 7 });
        assert_eq!(from_debug.to_string(), "DebugOnly { code: 7 }");
    }
}
