//! Columns of a result.

use crate::database::Database;

/// One described column of a result.
pub trait Column: 'static + Send + Sync + std::fmt::Debug {
    /// The database this column belongs to.
    type Database: Database;

    /// The zero-based position of the column in the row.
    fn ordinal(&self) -> usize;

    /// The column's label.
    fn name(&self) -> &str;

    /// The column's SQL type.
    fn type_info(&self) -> &<Self::Database as Database>::TypeInfo;
}
