//! Errors reported by a MySQL server.

use std::borrow::Cow;
use std::error::Error as StdError;
use std::fmt;

use crate::error::{BoxDynError, DatabaseError, ErrorKind};

/// One ERR packet of the server: error number, optional SQL state, message.
pub struct MySqlDatabaseError {
    number: u16,
    sql_state: Option<String>,
    message: String,
}

impl MySqlDatabaseError {
    /// An error with the server's error number, SQL state and message.
    pub fn new(number: u16, sql_state: Option<String>, message: impl Into<String>) -> Self {
        MySqlDatabaseError {
            number,
            sql_state,
            message: message.into(),
        }
    }

    /// The server's error number.
    pub fn number(&self) -> u16 {
        self.number
    }

    /// The SQL state, when the packet had one.
    pub fn code(&self) -> Option<&str> {
        self.sql_state.as_deref()
    }

    /// The server's message.
    pub fn message(&self) -> &str {
        &self.message
    }
}

impl fmt::Debug for MySqlDatabaseError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("MySqlDatabaseError")
            .field("code", &self.sql_state)
            .field("number", &self.number)
            .field("message", &self.message)
            .finish()
    }
}

impl fmt::Display for MySqlDatabaseError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match &self.sql_state {
            Some(state) => write!(f, "{} ({}): {}", self.number, state, self.message),
            None => write!(f, "{}: {}", self.number, self.message),
        }
    }
}

impl StdError for MySqlDatabaseError {}

impl DatabaseError for MySqlDatabaseError {
    fn message(&self) -> &str {
        &self.message
    }

    fn code(&self) -> Option<Cow<'_, str>> {
        self.sql_state.as_deref().map(Cow::Borrowed)
    }

    fn as_error(&self) -> &(dyn StdError + Send + Sync + 'static) {
        self
    }

    fn as_error_mut(&mut self) -> &mut (dyn StdError + Send + Sync + 'static) {
        self
    }

    fn into_error(self: Box<Self>) -> BoxDynError {
        self
    }

    fn kind(&self) -> ErrorKind {
        match self.number {
            1022 | 1062 | 1169 | 1586 | 1859 => ErrorKind::UniqueViolation,
            1216 | 1217 | 1451 | 1452 | 1830 | 1834 => ErrorKind::ForeignKeyViolation,
            1048 | 1364 => ErrorKind::NotNullViolation,
            3819 => ErrorKind::CheckViolation,
            4025 if self.sql_state.as_deref() == Some("23000") => ErrorKind::CheckViolation,
            _ => ErrorKind::Other,
        }
    }
}
