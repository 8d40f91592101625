//! Rows of a result and the ways to name a column in them.

use std::fmt::Debug;

use crate::column::Column;
use crate::database::Database;
use crate::decode::Decode;
use crate::error::{mismatched_types, Error};
use crate::types::Type;
use crate::value::ValueRef;

/// A way to name one column of a row: its position (`usize`) or its label
/// (`&str`).
pub trait ColumnIndex<R: ?Sized>: Debug {
    /// The position of the named column in `row`, or `ColumnIndexOutOfBounds`
    /// / `ColumnNotFound`.
    fn index(&self, row: &R) -> Result<usize, Error>;
}

/// One row of a result.
pub trait Row: 'static + Send + Sync + Sized {
    /// The database this row came from.
    type Database: Database<Row = Self>;

    /// The row's columns, in order.
    fn columns(&self) -> &[<Self::Database as Database>::Column];

    /// The number of columns.
    fn len(&self) -> usize {
        self.columns().len()
    }

    /// Whether the row has no columns.
    fn is_empty(&self) -> bool {
        self.len() == 0
    }

    /// The column named by `index`.
    fn try_column<I>(&self, index: I) -> Result<&<Self::Database as Database>::Column, Error>
    where
        I: ColumnIndex<Self>,
    {
        let position = index.index(self)?;
        let len = self.len();
        self.columns()
            .get(position)
            .ok_or(Error::ColumnIndexOutOfBounds {
                index: position,
                len,
            })
    }

    /// The undecoded value of the column named by `index`.
    fn try_get_raw<I>(&self, index: I) -> Result<<Self::Database as Database>::ValueRef<'_>, Error>
    where
        I: ColumnIndex<Self>;

    /// Decodes the column named by `index` into `T`, after checking that
    /// `T` can decode the column's SQL type (a `NULL` value is not checked;
    /// decoding decides what it means).
    fn try_get<'r, T, I>(&'r self, index: I) -> Result<T, Error>
    where
        I: ColumnIndex<Self>,
        T: Decode<'r, Self::Database> + Type<Self::Database>,
    {
        let value = self.try_get_raw(index.index(self)?)?;
        if !value.is_null() {
            let ty = value.type_info();
            if !T::compatible(&ty) {
                return Err(Error::ColumnDecode {
                    index: format!("{index:?}"),
                    source: mismatched_types::<Self::Database, T>(&ty),
                });
            }
        }
        T::decode(value).map_err(|source| Error::ColumnDecode {
            index: format!("{index:?}"),
            source,
        })
    }

    /// Decodes the column named by `index` into `T` without checking the
    /// column's SQL type first.
    fn try_get_unchecked<'r, T, I>(&'r self, index: I) -> Result<T, Error>
    where
        I: ColumnIndex<Self>,
        T: Decode<'r, Self::Database>,
    {
        let value = self.try_get_raw(index.index(self)?)?;
        T::decode(value).map_err(|source| Error::ColumnDecode {
            index: format!("{index:?}"),
            source,
        })
    }
}

impl<R: Row> ColumnIndex<R> for usize {
    fn index(&self, row: &R) -> Result<usize, Error> {
        let len = row.len();
        if *self >= len {
            return Err(Error::ColumnIndexOutOfBounds { index: *self, len });
        }
        Ok(*self)
    }
}

impl<R: Row> ColumnIndex<R> for &'_ str {
    /// When several columns carry the label, the last one is meant, as a
    /// statement's label map records it.
    fn index(&self, row: &R) -> Result<usize, Error> {
        row.columns()
            .iter()
            .rposition(|column| column.name() == *self)
            .ok_or_else(|| Error::ColumnNotFound((*self).to_owned()))
    }
}

impl<R: Row> ColumnIndex<R> for &'_ usize {
    fn index(&self, row: &R) -> Result<usize, Error> {
        (**self).index(row)
    }
}

impl<R: Row> ColumnIndex<R> for String {
    fn index(&self, row: &R) -> Result<usize, Error> {
        self.as_str().index(row)
    }
}

impl<R: Row> ColumnIndex<R> for &'_ String {
    fn index(&self, row: &R) -> Result<usize, Error> {
        self.as_str().index(row)
    }
}
