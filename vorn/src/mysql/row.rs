//! Rows of a MySQL result.

use std::ops::Range;
use std::sync::Arc;

use super::value::{MySqlValueFormat, MySqlValueRef};
use super::{MySql, MySqlColumn};
use crate::error::Error;
use crate::row::ColumnIndex;

/// One row of a result: its columns and one value (or `NULL`) per column,
/// all in one format.
#[derive(Debug, Clone)]
pub struct MySqlRow {
    columns: Arc<[MySqlColumn]>,
    storage: Vec<u8>,
    values: Vec<Option<Range<usize>>>,
    format: MySqlValueFormat,
}

impl MySqlRow {
    /// A row of text-format values, as plain statements return them: each
    /// value is the text of the value (`None` for `NULL`), in column order.
    /// The columns take their positions in the row as ordinals.
    pub fn from_text<I, V>(columns: Vec<MySqlColumn>, values: I) -> Result<Self, Error>
    where
        I: IntoIterator<Item = Option<V>>,
        V: AsRef<[u8]>,
    {
        Self::from_values(columns, values, MySqlValueFormat::Text)
    }

    /// A row of binary-format values, as prepared statements return them:
    /// each value is its binary-protocol payload without a length prefix
    /// (for example four little-endian bytes for an `INT`), `None` for
    /// `NULL`.
    pub fn from_binary<I, V>(columns: Vec<MySqlColumn>, values: I) -> Result<Self, Error>
    where
        I: IntoIterator<Item = Option<V>>,
        V: AsRef<[u8]>,
    {
        Self::from_values(columns, values, MySqlValueFormat::Binary)
    }

    fn from_values<I, V>(
        columns: Vec<MySqlColumn>,
        values: I,
        format: MySqlValueFormat,
    ) -> Result<Self, Error>
    where
        I: IntoIterator<Item = Option<V>>,
        V: AsRef<[u8]>,
    {
        let mut storage = Vec::new();
        let values: Vec<_> = values
            .into_iter()
            .map(|value| {
                value.map(|bytes| {
                    let start = storage.len();
                    storage.extend_from_slice(bytes.as_ref());
                    start..storage.len()
                })
            })
            .collect();
        if values.len() != columns.len() {
            return Err(Error::InvalidArgument(format!(
                "a row of {} columns cannot hold {} values",
                columns.len(),
                values.len()
            )));
        }
        Ok(MySqlRow {
            columns: numbered(columns),
            storage,
            values,
            format,
        })
    }

    /// The format of the row's values.
    pub fn format(&self) -> MySqlValueFormat {
        self.format
    }
}

fn numbered(columns: Vec<MySqlColumn>) -> Arc<[MySqlColumn]> {
    columns
        .into_iter()
        .enumerate()
        .map(|(ordinal, column)| column.with_ordinal(ordinal))
        .collect()
}

impl crate::row::Row for MySqlRow {
    type Database = MySql;

    fn columns(&self) -> &[MySqlColumn] {
        &self.columns
    }

    fn try_get_raw<I>(&self, index: I) -> Result<MySqlValueRef<'_>, Error>
    where
        I: ColumnIndex<Self>,
    {
        let index = index.index(self)?;
        let (Some(value), Some(column)) = (self.values.get(index), self.columns.get(index)) else {
            return Err(Error::ColumnIndexOutOfBounds {
                index,
                len: self.columns.len(),
            });
        };
        let value = value.clone().map(|range| &self.storage[range]);
        Ok(MySqlValueRef::new(value, column.type_info(), self.format))
    }
}
