//! The mapping between Rust types and SQL types.

use crate::database::Database;
use crate::type_info::TypeInfo as _;

mod json;

pub use json::{Json, JsonValue};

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
