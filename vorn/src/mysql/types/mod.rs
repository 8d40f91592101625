//! The Rust types that MySQL values are bound as and decoded into.
//!
//! | Rust type | bound as | decodes |
//! |---|---|---|
//! | `i8`, `i16`, `i32`, `i64` | `TINYINT` .. `BIGINT` | signed integer columns |
//! | `u8`, `u16`, `u32`, `u64` | `TINYINT UNSIGNED` .. `BIGINT UNSIGNED` | unsigned integer, `YEAR` and `BIT` columns |
//! | `bool` | `TINYINT` | integer and `BIT` columns (zero is false) |
//! | `f32`, `f64` | `FLOAT`, `DOUBLE` | `FLOAT` and `DOUBLE` columns |
//! | `&str`, `String` | `VARCHAR` | text columns without the `BINARY` flag |
//! | `&[u8]`, `Vec<u8>` | `BLOB` | every text and binary string column |
//! | `JsonValue`, `Json<T>` | `BINARY` | `JSON` columns and every string column |
//!
//! Integer values are range-checked: decoding a value that does not fit the
//! Rust type is an error, never a truncation.

mod bool;
mod bytes;
mod float;
mod int;
mod json;
mod str;
