//! Rows of a MySQL result.

use std::ops::Range;
use std::sync::Arc;

use std::ptr::NonNull;

use super::connection::{VornRow, VornRowView};
use super::value::{MySqlValueFormat, MySqlValueRef};
use super::{ColumnType, MySql, MySqlColumn};
use crate::error::Error;
use crate::row::ColumnIndex;

/// One row of a result: its columns and one value (or `NULL`) per column,
/// all in one format.
pub struct MySqlRow {
    columns: Arc<[MySqlColumn]>,
    storage: Storage,
    format: MySqlValueFormat,
}

/// Where a row's bytes are.
enum Storage {
    /// Built in memory: the bytes and each value's range in them.
    Owned {
        bytes: Vec<u8>,
        values: Vec<Option<Range<usize>>>,
    },
    /// A row packet held by the C++ client, framed there, until dropped.
    Foreign(ForeignRow),
}

struct ForeignRow {
    raw: NonNull<VornRow>,
    view: VornRowView,
}

// SAFETY: the row is immutable and owned by this value alone; the C
// interface may free it from any thread.
unsafe impl Send for ForeignRow {}
// SAFETY: only read through `&self`.
unsafe impl Sync for ForeignRow {}

impl Drop for ForeignRow {
    fn drop(&mut self) {
        // SAFETY: freed once, after the last borrow of its bytes.
        unsafe { super::connection::vorn_row_free(self.raw.as_ptr()) };
    }
}

impl ForeignRow {
    /// Value `index`: `None` past the end, `Some(None)` for NULL.
    fn value(&self, index: usize) -> Option<Option<&[u8]>> {
        if index >= self.view.count {
            return None;
        }
        // SAFETY: `values` holds `count` entries while the row lives.
        let value = unsafe { *self.view.values.add(index) };
        if value.start == u32::MAX {
            return Some(None);
        }
        let (start, length) = (value.start as usize, value.length as usize);
        if start > self.view.len || length > self.view.len - start {
            // The C++ framing keeps values inside the payload; never trust past it.
            return Some(Some(&[]));
        }
        // SAFETY: `data` holds `len` bytes while the row lives; checked above.
        Some(Some(unsafe {
            std::slice::from_raw_parts(self.view.data.add(start), length)
        }))
    }
}

impl Storage {
    fn value(&self, index: usize) -> Option<Option<&[u8]>> {
        match self {
            Storage::Owned { bytes, values } => values
                .get(index)
                .map(|value| value.clone().map(|range| &bytes[range])),
            Storage::Foreign(row) => row.value(index),
        }
    }

    fn len(&self) -> usize {
        match self {
            Storage::Owned { values, .. } => values.len(),
            Storage::Foreign(row) => row.view.count,
        }
    }
}

impl Clone for MySqlRow {
    /// A clone owns a copy of the row's bytes.
    fn clone(&self) -> Self {
        let mut bytes = Vec::new();
        let values = (0..self.storage.len())
            .map(|index| {
                self.storage.value(index).flatten().map(|value| {
                    let start = bytes.len();
                    bytes.extend_from_slice(value);
                    start..bytes.len()
                })
            })
            .collect();
        MySqlRow {
            columns: self.columns.clone(),
            storage: Storage::Owned { bytes, values },
            format: self.format,
        }
    }
}

impl std::fmt::Debug for MySqlRow {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        let values: Vec<_> = (0..self.storage.len())
            .map(|index| self.storage.value(index).flatten())
            .collect();
        f.debug_struct("MySqlRow")
            .field("columns", &self.columns)
            .field("values", &values)
            .field("format", &self.format)
            .finish()
    }
}

impl MySqlRow {
    /// A row of text-format values, as plain statements return them: each
    /// value is the text of the value (`None` for `NULL`), in column order.
    /// The columns take their positions in the row as ordinals.
    ///
    /// ```
    /// use vorn::mysql::{ColumnFlags, ColumnType, MySqlColumn, MySqlRow, MySqlTypeInfo};
    /// use vorn::Row as _;
    ///
    /// let bigint = MySqlTypeInfo::new(ColumnType::LongLong, ColumnFlags::NOT_NULL, Some(20));
    /// let text = MySqlTypeInfo::new(ColumnType::VarString, ColumnFlags::empty(), Some(80));
    /// let columns = vec![MySqlColumn::new("id", bigint), MySqlColumn::new("name", text)];
    /// let row = MySqlRow::from_text(columns, [Some("42"), None])?;
    /// assert_eq!(row.try_get::<i64, _>("id")?, 42);
    /// assert_eq!(row.try_get::<Option<String>, _>(1usize)?, None);
    /// # Ok::<(), vorn::Error>(())
    /// ```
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
            storage: Storage::Owned {
                bytes: storage,
                values,
            },
            format,
        })
    }

    /// A row held by the C++ client, with the columns of its result set.
    pub(crate) fn from_foreign(
        columns: Arc<[MySqlColumn]>,
        raw: NonNull<VornRow>,
        format: MySqlValueFormat,
    ) -> Result<Self, Error> {
        let mut view = VornRowView {
            data: std::ptr::null(),
            len: 0,
            values: std::ptr::null(),
            count: 0,
        };
        // SAFETY: the row is live; the view stays valid until it is freed.
        unsafe { super::connection::vorn_row_view(raw.as_ptr(), &mut view) };
        let row = ForeignRow { raw, view };
        if row.view.count != columns.len() {
            return Err(Error::Protocol(format!(
                "a row of {} values in a result of {} columns",
                row.view.count,
                columns.len()
            )));
        }
        Ok(MySqlRow {
            columns,
            storage: Storage::Foreign(row),
            format,
        })
    }

    /// Decodes a text-protocol row packet (the reply rows of a plain
    /// statement): per column a length-encoded string, or 0xFB for `NULL`.
    pub fn decode_text_packet(columns: Vec<MySqlColumn>, packet: &[u8]) -> Result<Self, Error> {
        let mut reader = Reader {
            bytes: packet,
            pos: 0,
        };
        let mut values = Vec::with_capacity(columns.len());
        for index in 0..columns.len() {
            if reader.peek() == Some(0xFB) {
                reader.pos += 1;
                values.push(None);
            } else {
                values.push(Some(reader.lenenc_bytes(index)?));
            }
        }
        reader.finish()?;
        Self::from_ranges(columns, packet, values, MySqlValueFormat::Text)
    }

    /// Decodes a binary-protocol row packet (the reply rows of a prepared
    /// statement): the 0x00 header, the `NULL` bitmap (offset by two bits),
    /// then each non-`NULL` value in the layout of its column type.
    pub fn decode_binary_packet(columns: Vec<MySqlColumn>, packet: &[u8]) -> Result<Self, Error> {
        let mut reader = Reader {
            bytes: packet,
            pos: 0,
        };
        if reader.take(1, 0)? != [0x00] {
            return Err(Error::Protocol(
                "binary row packet does not start with 0x00".into(),
            ));
        }
        let bitmap = reader.take((columns.len() + 9) / 8, 0)?.to_vec();
        let mut values = Vec::with_capacity(columns.len());
        for (index, column) in columns.iter().enumerate() {
            let bit = index + 2;
            if bitmap[bit / 8] & (1 << (bit % 8)) != 0 {
                values.push(None);
                continue;
            }
            let start = reader.pos;
            let range = match fixed_width(column.type_info().r#type()) {
                Some(Width::Bytes(width)) => {
                    reader.take(width, index)?;
                    start..reader.pos
                }
                Some(Width::Prefixed) => {
                    let len = usize::from(reader.take(1, index)?[0]);
                    reader.take(len, index)?;
                    start + 1..reader.pos
                }
                None => reader.lenenc_bytes(index)?,
            };
            values.push(Some(range));
        }
        reader.finish()?;
        Self::from_ranges(columns, packet, values, MySqlValueFormat::Binary)
    }

    fn from_ranges(
        columns: Vec<MySqlColumn>,
        packet: &[u8],
        values: Vec<Option<Range<usize>>>,
        format: MySqlValueFormat,
    ) -> Result<Self, Error> {
        Ok(MySqlRow {
            columns: numbered(columns),
            storage: Storage::Owned {
                bytes: packet.to_vec(),
                values,
            },
            format,
        })
    }

    /// The format of the row's values.
    pub fn format(&self) -> MySqlValueFormat {
        self.format
    }
}

/// How a binary-protocol value of a column type is laid out.
enum Width {
    /// A fixed number of bytes.
    Bytes(usize),
    /// One length byte, then that many bytes (dates and times).
    Prefixed,
}

/// The layout of fixed-size and length-byte types; `None` for the
/// length-encoded string types.
fn fixed_width(r#type: ColumnType) -> Option<Width> {
    use ColumnType::*;
    match r#type {
        Tiny => Some(Width::Bytes(1)),
        Short | Year => Some(Width::Bytes(2)),
        Long | Int24 | Float => Some(Width::Bytes(4)),
        LongLong | Double => Some(Width::Bytes(8)),
        Null => Some(Width::Bytes(0)),
        Date | Datetime | Timestamp | Time => Some(Width::Prefixed),
        _ => None,
    }
}

/// Reads a row packet front to back; every read checks the remaining length.
struct Reader<'a> {
    bytes: &'a [u8],
    pos: usize,
}

impl<'a> Reader<'a> {
    fn peek(&self) -> Option<u8> {
        self.bytes.get(self.pos).copied()
    }

    fn take(&mut self, len: usize, column: usize) -> Result<&'a [u8], Error> {
        let rest = &self.bytes[self.pos..];
        if rest.len() < len {
            return Err(Error::Protocol(format!(
                "row packet ends inside the value of column {column}: {len} bytes needed, {} left",
                rest.len()
            )));
        }
        self.pos += len;
        Ok(&rest[..len])
    }

    /// A length-encoded string; the range of its bytes in the packet.
    fn lenenc_bytes(&mut self, column: usize) -> Result<Range<usize>, Error> {
        let first = self.take(1, column)?[0];
        let len = match first {
            0..=0xFA => u64::from(first),
            0xFC => u64::from(u16::from_le_bytes(
                self.take(2, column)?.try_into().unwrap_or_default(),
            )),
            0xFD => {
                let b = self.take(3, column)?;
                u64::from(b[0]) | u64::from(b[1]) << 8 | u64::from(b[2]) << 16
            }
            0xFE => u64::from_le_bytes(self.take(8, column)?.try_into().unwrap_or_default()),
            _ => {
                return Err(Error::Protocol(format!(
                    "invalid length prefix 0x{first:02x} of column {column}"
                )))
            }
        };
        let len = usize::try_from(len).unwrap_or(usize::MAX);
        let start = self.pos;
        self.take(len, column)?;
        Ok(start..self.pos)
    }

    fn finish(&self) -> Result<(), Error> {
        let left = self.bytes.len() - self.pos;
        if left != 0 {
            return Err(Error::Protocol(format!(
                "{left} bytes left over after the last column of a row"
            )));
        }
        Ok(())
    }
}

pub(crate) fn numbered(columns: Vec<MySqlColumn>) -> Arc<[MySqlColumn]> {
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
        let (Some(value), Some(column)) = (self.storage.value(index), self.columns.get(index))
        else {
            return Err(Error::ColumnIndexOutOfBounds {
                index,
                len: self.columns.len(),
            });
        };
        Ok(MySqlValueRef::new(value, column.type_info(), self.format)
            .with_column_name(column.name()))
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

#[cfg(test)]
mod packet_tests {
    use super::*;
    use crate::mysql::{ColumnFlags, MySqlTypeInfo};
    use crate::row::Row as _;

    fn columns(types: &[ColumnType]) -> Vec<MySqlColumn> {
        types
            .iter()
            .enumerate()
            .map(|(i, t)| {
                MySqlColumn::new(
                    format!("c{i}"),
                    MySqlTypeInfo::new(*t, ColumnFlags::empty(), None),
                )
            })
            .collect()
    }

    const BINARY_TYPES: [ColumnType; 6] = [
        ColumnType::Long,
        ColumnType::VarString,
        ColumnType::Datetime,
        ColumnType::Double,
        ColumnType::Tiny,
        ColumnType::Blob,
    ];

    /// INT -2, NULL, DATETIME 2024-01-02, DOUBLE 0.5, TINYINT 7, a 300-byte BLOB.
    fn binary_packet() -> Vec<u8> {
        let mut packet = vec![0x00, 0b0000_1000];
        packet.extend_from_slice(&(-2i32).to_le_bytes());
        packet.extend_from_slice(&[4, 0xE8, 0x07, 1, 2]);
        packet.extend_from_slice(&0.5f64.to_le_bytes());
        packet.push(7);
        packet.extend_from_slice(&[0xFC, 0x2C, 0x01]);
        packet.extend_from_slice(&[b'z'; 300]);
        packet
    }

    #[test]
    fn binary_row_packets_split_by_column_type() {
        let row = MySqlRow::decode_binary_packet(columns(&BINARY_TYPES), &binary_packet()).unwrap();
        assert_eq!(row.format(), MySqlValueFormat::Binary);
        assert_eq!(row.try_get::<i32, _>(0usize).unwrap(), -2);
        assert_eq!(row.try_get::<Option<String>, _>(1usize).unwrap(), None);
        assert_eq!(
            row.try_get_raw(2usize).unwrap().as_bytes().unwrap(),
            [0xE8, 0x07, 1, 2]
        );
        assert_eq!(row.try_get::<f64, _>(3usize).unwrap(), 0.5);
        assert_eq!(row.try_get::<i8, _>(4usize).unwrap(), 7);
        assert_eq!(row.try_get::<Vec<u8>, _>(5usize).unwrap(), vec![b'z'; 300]);
    }

    #[test]
    fn text_row_packets_hold_strings_and_null_markers() {
        let packet = [&[1, b'5', 0xFB, 3][..], b"abc"].concat();
        let types = [
            ColumnType::LongLong,
            ColumnType::VarString,
            ColumnType::VarString,
        ];
        let row = MySqlRow::decode_text_packet(columns(&types), &packet).unwrap();
        assert_eq!(row.try_get::<i64, _>(0usize).unwrap(), 5);
        assert_eq!(row.try_get::<Option<String>, _>(1usize).unwrap(), None);
        assert_eq!(row.try_get::<String, _>("c2").unwrap(), "abc");
    }

    #[test]
    fn malformed_row_packets_are_errors() {
        let text = |types: &[ColumnType], packet: &[u8]| {
            MySqlRow::decode_text_packet(columns(types), packet)
                .unwrap_err()
                .to_string()
        };
        let binary = |types: &[ColumnType], packet: &[u8]| {
            MySqlRow::decode_binary_packet(columns(types), packet)
                .unwrap_err()
                .to_string()
        };
        let one = [ColumnType::VarString];
        let cases = [
            (
                text(&one, &[5, b'a']),
                "row packet ends inside the value of column 0: 5 bytes needed, 1 left",
            ),
            (text(&one, &[1, b'a', b'b']), "1 bytes left over after the last column of a row"),
            (text(&one, &[0xFF]), "invalid length prefix 0xff of column 0"),
            (
                text(&one, &[0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, b'a']),
                "row packet ends inside the value of column 0: 9223372036854775807 bytes needed, 1 left",
            ),
            (binary(&one, &[0x01, 0x00, 0x00]), "binary row packet does not start with 0x00"),
            (binary(&one, &[0x00, 0x00, 0xFB]), "invalid length prefix 0xfb of column 0"),
            (
                binary(&[ColumnType::LongLong], &[0x00, 0x00, 1, 2]),
                "row packet ends inside the value of column 0: 8 bytes needed, 2 left",
            ),
        ];
        for (got, want) in cases {
            assert_eq!(
                got.strip_prefix("encountered unexpected or invalid data: "),
                Some(want)
            );
        }
        // Every truncation of a valid packet is an error, never a panic.
        let packet = binary_packet();
        for len in 0..packet.len() {
            assert!(
                MySqlRow::decode_binary_packet(columns(&BINARY_TYPES), &packet[..len]).is_err(),
                "{len}"
            );
        }
    }

    /// Arbitrary packets decode to a row or an error, never a panic.
    #[test]
    fn arbitrary_packets_never_panic() {
        let mut seed = 0x9E37_79B9_7F4A_7C15u64;
        let mut next = move || {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            seed
        };
        for _ in 0..4000 {
            let len = (next() % 24) as usize;
            let mut packet: Vec<u8> = (0..len).map(|_| next() as u8).collect();
            if next() % 2 == 0 && !packet.is_empty() {
                packet[0] = 0;
            }
            let _ = MySqlRow::decode_binary_packet(columns(&BINARY_TYPES), &packet);
            let _ = MySqlRow::decode_text_packet(columns(&BINARY_TYPES[..3]), &packet);
        }
    }
}
