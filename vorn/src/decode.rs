//! Decoding of column values.

use crate::database::Database;
use crate::error::BoxDynError;
use crate::value::ValueRef;

/// Reads a value of this type out of a value borrowed from a row.
pub trait Decode<'r, DB: Database>: Sized {
    /// Decodes one value; the error says why it does not fit `Self`.
    fn decode(value: <DB as Database>::ValueRef<'r>) -> Result<Self, BoxDynError>;
}

impl<'r, T, DB: Database> Decode<'r, DB> for Option<T>
where
    T: Decode<'r, DB>,
{
    fn decode(value: <DB as Database>::ValueRef<'r>) -> Result<Self, BoxDynError> {
        if value.is_null() {
            Ok(None)
        } else {
            T::decode(value).map(Some)
        }
    }
}
