#![warn(missing_docs)]
//! Vorn: compile-time checked MySQL queries.
//!
//! The query macros, derives, `migrate!` and `#[vorn::test]` come from the
//! `vorn-macros` crate; this crate is what their generated code runs against.

mod macros;

// The C++ client and the system libraries it needs.
extern crate vorn_sys;

pub use vorn_macros::{migrate, test, Decode, Encode, FromRow, Type};

/// The user guide (`docs/guide.md`), whose examples are checked as
/// documentation tests; the query data they need is in `vorn/.vorn/`.
#[cfg(doctest)]
#[doc = include_str!("../../docs/guide.md")]
pub struct UserGuide;

#[doc(hidden)]
pub use vorn_macros::expand_query;

pub mod acquire;
pub mod arguments;
pub mod column;
pub mod connection;
pub mod database;
pub mod decode;
pub mod encode;
pub mod error;
pub mod executor;
pub mod from_row;
#[doc(hidden)]
pub mod into_field;
pub mod mysql;
pub mod query;
pub mod row;
#[doc(hidden)]
pub mod ty_match;
pub mod type_info;
pub mod types;
pub mod value;

pub use acquire::Acquire;
pub use arguments::Arguments;
pub use column::Column;
pub use connection::Connection;
pub use database::Database;
pub use decode::Decode;
pub use encode::Encode;
pub use error::{BoxDynError, Error, Result};
pub use executor::{Either, Execute, Executor};
pub use from_row::FromRow;
pub use mysql::MySql;
#[doc(hidden)]
pub use query::{__query_scalar_with_result, __query_with_result};
pub use query::{query, query_as, query_scalar, Map, Query, QueryAs, QueryScalar};
pub use row::{ColumnIndex, Row};
pub use type_info::TypeInfo;
pub use types::Type;
pub use value::ValueRef;

pub mod migrate;
mod rt;
// What `#[vorn::test]` expands to; not for calling by hand.
#[doc(hidden)]
pub mod testing;

#[doc(hidden)]
pub use rt::test_block_on;
