//! Values borrowed from a row.

use std::borrow::Cow;

use crate::database::Database;

/// A value of one column of a row, borrowed from the row.
pub trait ValueRef<'r>: Sized {
    /// The database this value came from.
    type Database: Database;

    /// The SQL type of the value as the server reported it.
    fn type_info(&self) -> Cow<'_, <Self::Database as Database>::TypeInfo>;

    /// Whether the value is SQL `NULL`.
    fn is_null(&self) -> bool;
}
