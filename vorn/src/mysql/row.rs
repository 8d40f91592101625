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

#[cfg(test)]
mod tests {
    use super::*;
    use crate::mysql::{ColumnFlags, ColumnType, MySqlTypeInfo};
    use crate::row::Row as _;

    fn columns() -> Vec<MySqlColumn> {
        vec![
            MySqlColumn::new(
                "id",
                MySqlTypeInfo::new(ColumnType::Long, ColumnFlags::NOT_NULL, Some(11)),
            ),
            MySqlColumn::new(
                "name",
                MySqlTypeInfo::new(ColumnType::VarString, ColumnFlags::empty(), Some(80)),
            ),
            MySqlColumn::new(
                "id",
                MySqlTypeInfo::new(ColumnType::LongLong, ColumnFlags::UNSIGNED, Some(20)),
            ),
        ]
    }

    fn row() -> MySqlRow {
        MySqlRow::from_text(columns(), [Some("1"), None, Some("2")]).unwrap()
    }

    #[test]
    fn columns_are_found_by_position_and_by_last_label() {
        let row = row();
        assert_eq!(row.len(), 3);
        assert_eq!(
            row.columns()
                .iter()
                .map(|c| c.ordinal())
                .collect::<Vec<_>>(),
            [0, 1, 2]
        );
        assert_eq!(row.try_get::<i32, _>(0usize).unwrap(), 1);
        assert_eq!(
            row.try_get::<u64, _>("id").unwrap(),
            2,
            "the later `id` wins"
        );
        assert_eq!(row.try_get::<Option<String>, _>("name").unwrap(), None);
        assert_eq!(row.try_get::<u64, _>(String::from("id")).unwrap(), 2);
        assert_eq!(
            row.try_column("name").unwrap().type_info().name(),
            "VARCHAR"
        );
    }

    #[test]
    fn lookup_and_type_errors_name_the_column() {
        let row = row();
        let cases = [
            (row.try_get::<i32, _>(3usize).unwrap_err(), "column index out of bounds: the len is 3, but the index is 3"),
            (row.try_get::<i32, _>("ID").unwrap_err(), "no column found for name: ID"),
            (
                row.try_get::<i64, _>("id").unwrap_err(),
                "error occurred while decoding column \"id\": mismatched types; Rust type `i64` (as SQL type \
                 `BIGINT`) is not compatible with SQL type `BIGINT UNSIGNED`",
            ),
            (
                row.try_get::<String, _>(1usize).unwrap_err(),
                "error occurred while decoding column 1: unexpected null; try decoding as an `Option`",
            ),
            (
                row.try_get_unchecked::<i64, _>(3usize).unwrap_err(),
                "column index out of bounds: the len is 3, but the index is 3",
            ),
        ];
        for (err, text) in cases {
            assert_eq!(err.to_string(), text);
        }
        assert!(
            matches!(row.try_get::<i32, _>("nope"), Err(Error::ColumnNotFound(name)) if name == "nope")
        );
    }

    #[test]
    fn unchecked_reads_skip_the_type_check_but_not_the_range_check() {
        let row = row();
        assert_eq!(row.try_get_unchecked::<i64, _>("id").unwrap(), 2);
        assert_eq!(row.try_get_unchecked::<String, _>(0usize).unwrap(), "1");
        let big =
            MySqlRow::from_binary(columns(), [Some(&[0u8; 4][..]), None, Some(&[0xFF; 8][..])])
                .unwrap();
        assert_eq!(
            big.try_get_unchecked::<i64, _>(2usize).unwrap_err().to_string(),
            "error occurred while decoding column 2: value 18446744073709551615 is out of range for `i64`"
        );
        assert_eq!(big.format(), MySqlValueFormat::Binary);
    }

    #[test]
    fn rows_need_one_value_per_column() {
        let err = MySqlRow::from_text(columns(), [Some("1")]).unwrap_err();
        assert_eq!(err.to_string(), "a row of 3 columns cannot hold 1 values");
    }
}
