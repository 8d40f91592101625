//! The mapping between Rust types and SQL types.

use crate::database::Database;
use crate::type_info::TypeInfo as _;

mod json;
mod mysql_time;
#[cfg(feature = "uuid")]
pub mod uuid;

pub use json::{Json, JsonValue};
pub use mysql_time::{MySqlDateTime, MySqlTime};

/// The `time` crate, whose types the query macros name for date and time
/// columns.
#[cfg(feature = "time")]
pub use ::time;

/// The `chrono` crate, whose types the query macros name for date and time
/// columns when the `time` feature is off.
#[cfg(feature = "chrono")]
pub use ::chrono;

/// The `bigdecimal` crate, whose `BigDecimal` the query macros name for
/// `DECIMAL` columns.
#[cfg(feature = "bigdecimal")]
pub use ::bigdecimal;

/// The `rust_decimal` crate, whose `Decimal` the query macros name for
/// `DECIMAL` columns when the `bigdecimal` feature is off.
#[cfg(feature = "rust_decimal")]
pub use ::rust_decimal;

/// A Rust type that stands for an SQL type.
pub trait Type<DB: Database> {
    /// The SQL type that a value of this type is bound as.
    fn type_info() -> DB::TypeInfo;

    /// Whether a value of the SQL type `ty` can be decoded into this type.
    fn compatible(ty: &DB::TypeInfo) -> bool {
        Self::type_info().accepts(ty)
    }
}

impl<T: Type<DB> + ?Sized, DB: Database> Type<DB> for &'_ T {
    fn type_info() -> DB::TypeInfo {
        T::type_info()
    }

    fn compatible(ty: &DB::TypeInfo) -> bool {
        T::compatible(ty)
    }
}

impl<T: Type<DB>, DB: Database> Type<DB> for Option<T> {
    fn type_info() -> DB::TypeInfo {
        T::type_info()
    }

    fn compatible(ty: &DB::TypeInfo) -> bool {
        T::compatible(ty)
    }
}
