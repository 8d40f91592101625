//! Vorn: compile-time checked MySQL queries.
//!
//! The query macros, derives, `migrate!` and `#[vorn::test]` come from the
//! `vorn-macros` crate; this crate is what their generated code runs against.

mod macros;

pub use vorn_macros::{migrate, test, Decode, Encode, FromRow, Type};

#[doc(hidden)]
pub use vorn_macros::expand_query;
