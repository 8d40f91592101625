//! The MySQL driver's types: rows, values, type information and bind
//! arguments in the binary protocol.

mod arguments;
mod column;
mod error;
mod row;
mod type_info;
mod types;
mod value;

pub use arguments::{MySqlArgumentBuffer, MySqlArguments};
pub use column::{ColumnFlags, ColumnType, MySqlColumn};
pub use error::MySqlDatabaseError;
pub use row::MySqlRow;
pub use type_info::MySqlTypeInfo;
pub use value::{MySqlValueFormat, MySqlValueRef};

/// The MySQL database (a MariaDB server is reached the same way).
#[derive(Debug, Clone, Copy, Default)]
pub struct MySql;

impl crate::database::Database for MySql {
    type TypeInfo = MySqlTypeInfo;
    type Column = MySqlColumn;
    type Row = MySqlRow;
    type ValueRef<'r> = MySqlValueRef<'r>;
    type Arguments<'q> = MySqlArguments;
    type ArgumentBuffer<'q> = MySqlArgumentBuffer;

    const NAME: &'static str = "MySQL";
}
