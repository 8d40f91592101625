//! Building a Rust value from one row.

use crate::decode::Decode;
use crate::error::Error;
use crate::row::{ColumnIndex, Row};
use crate::types::Type;

/// A type that can be built from one row of a result.
pub trait FromRow<'r, R: Row>: Sized {
    /// Builds the value from one row; a missing column or a value that does not decode is an error.
    fn from_row(row: &'r R) -> Result<Self, Error>;
}

/// Tuples read their elements from the columns by position.
macro_rules! impl_from_row_for_tuple {
    ($( ($idx:tt) -> $T:ident );+;) => {
        impl<'r, R, $($T,)+> FromRow<'r, R> for ($($T,)+)
        where
            R: Row,
            usize: ColumnIndex<R>,
            $($T: Decode<'r, R::Database> + Type<R::Database>,)+
        {
            fn from_row(row: &'r R) -> Result<Self, Error> {
                Ok(($(row.try_get($idx as usize)?,)+))
            }
        }
    };
}

impl_from_row_for_tuple!((0) -> T1;);
impl_from_row_for_tuple!((0) -> T1; (1) -> T2;);
impl_from_row_for_tuple!((0) -> T1; (1) -> T2; (2) -> T3;);
impl_from_row_for_tuple!((0) -> T1; (1) -> T2; (2) -> T3; (3) -> T4;);
impl_from_row_for_tuple!((0) -> T1; (1) -> T2; (2) -> T3; (3) -> T4; (4) -> T5;);
impl_from_row_for_tuple!((0) -> T1; (1) -> T2; (2) -> T3; (3) -> T4; (4) -> T5; (5) -> T6;);
impl_from_row_for_tuple!(
    (0) -> T1; (1) -> T2; (2) -> T3; (3) -> T4; (4) -> T5; (5) -> T6; (6) -> T7;
);
impl_from_row_for_tuple!(
    (0) -> T1; (1) -> T2; (2) -> T3; (3) -> T4; (4) -> T5; (5) -> T6; (6) -> T7; (7) -> T8;
);
