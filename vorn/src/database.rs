//! The trait that ties together the types of one database driver.

use std::fmt::Debug;

use crate::arguments::Arguments;
use crate::column::Column;
use crate::row::Row;
use crate::type_info::TypeInfo;
use crate::value::ValueRef;

/// A database driver: the types that its rows, values and bind arguments
/// are made of.
pub trait Database: 'static + Sized + Send + Sync + Debug {
    /// The type information of a column or a bind argument.
    type TypeInfo: TypeInfo;

    /// A described result column.
    type Column: Column<Database = Self>;

    /// One row of a result.
    type Row: Row<Database = Self>;

    /// A value borrowed from a row.
    type ValueRef<'r>: ValueRef<'r, Database = Self>;

    /// The bind arguments of one statement, filled by generated code
    /// starting from `Default::default()`.
    type Arguments<'q>: Arguments<'q, Database = Self> + Default;

    /// The buffer that one argument's encoded bytes are written into.
    type ArgumentBuffer<'q>;

    /// What running statements changed.
    type QueryResult: Default + Extend<Self::QueryResult> + Send + Debug;

    /// The driver's name.
    const NAME: &'static str;
}
