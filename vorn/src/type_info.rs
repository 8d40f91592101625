//! Type information of columns and bind arguments.

use std::fmt::{Debug, Display};

/// The SQL type of a column or a bind argument.
pub trait TypeInfo: Debug + Display + Clone + PartialEq + Send + Sync {
    /// The SQL name of the type.
    fn name(&self) -> &str;

    /// Whether the type is the type of the `NULL` literal.
    fn is_null(&self) -> bool;

    /// Whether the type stands for "no value" (never true for MySQL).
    fn is_void(&self) -> bool {
        false
    }

    /// Whether a value of the SQL type `value` may be decoded by a Rust
    /// type whose own type information is `self`. This is the rule that
    /// `Type::compatible` applies unless a type says otherwise; by default
    /// the two must be equal.
    fn accepts(&self, value: &Self) -> bool {
        self == value
    }
}
