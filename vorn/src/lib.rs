//! Vorn: compile-time checked MySQL queries.
//!
//! The query macros, derives, `migrate!` and `#[vorn::test]` come from the
//! `vorn-macros` crate; this crate is what their generated code runs against.

pub mod migrate;
mod rt;
pub mod testing;

pub use rt::test_block_on;
