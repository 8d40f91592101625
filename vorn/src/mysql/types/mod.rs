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
//! | `MySqlDateTime` | `DATETIME` | `DATE`, `DATETIME`, `TIMESTAMP` (zero dates too) |
//! | `MySqlTime`, `std::time::Duration` | `TIME` | `TIME` (`Duration`: not negative) |
//! | `time::Date`, `chrono::NaiveDate` | `DATE` | `DATE` |
//! | `time::Time`, `chrono::NaiveTime` | `TIME` | `TIME` from 00:00:00 to 23:59:59.999999 |
//! | `time::PrimitiveDateTime`, `chrono::NaiveDateTime` | `DATETIME` | `DATETIME`, `TIMESTAMP` |
//! | `time::OffsetDateTime`, `chrono::DateTime<Utc>` | `TIMESTAMP` (sent in UTC) | `TIMESTAMP`, `DATETIME` (read as UTC) |
//! | `time::Duration` | `TIME` | `TIME` |
//! | `bigdecimal::BigDecimal`, `rust_decimal::Decimal` | `NEWDECIMAL` text | `DECIMAL` |
//! | `uuid::Uuid` | `BLOB` (16 bytes) | string columns of 16 bytes or 36 characters |
//! | `types::uuid::Hyphenated` | `VARCHAR` (36 characters) | the same |
//!
//! Integer values are range-checked: decoding a value that does not fit the
//! Rust type is an error, never a truncation. Date and time values carry
//! microseconds both ways; nanoseconds below a microsecond are dropped when
//! a value is sent. A zero date, or a `TIME` that is no time of day, is a
//! decode error naming the column for the calendar types; `MySqlDateTime`
//! and `MySqlTime` hold every value.

mod bool;
mod bytes;
#[cfg(feature = "chrono")]
mod chrono;
mod datetime;
#[cfg(any(feature = "bigdecimal", feature = "rust_decimal"))]
mod decimal;
mod float;
mod int;
mod json;
mod str;
#[cfg(feature = "time")]
mod time;
#[cfg(feature = "uuid")]
mod uuid;

/// Helpers of the types' tests: values decoded from in-memory rows, and
/// values sent as arguments and read back as the server would return them.
#[cfg(test)]
pub(crate) mod testing {
    use std::fmt::Debug;

    use crate::arguments::Arguments as _;
    use crate::decode::Decode;
    use crate::encode::Encode;
    use crate::mysql::{
        ColumnFlags, ColumnType, MySql, MySqlArguments, MySqlColumn, MySqlRow, MySqlTypeInfo,
    };
    use crate::row::Row as _;
    use crate::types::Type;

    /// `T` from a one-column row named `c` of the given type, in text or
    /// binary format (`None` is `NULL`); the debug text of the value or the
    /// display text of the error (without the row's "error occurred while
    /// decoding column" prefix).
    pub(crate) fn decode<T>(
        r#type: ColumnType,
        binary: bool,
        value: Option<&[u8]>,
    ) -> Result<String, String>
    where
        T: for<'r> Decode<'r, MySql> + Type<MySql> + Debug,
    {
        let info = MySqlTypeInfo::new(r#type, ColumnFlags::BINARY, Some(26));
        let columns = vec![MySqlColumn::new("c", info)];
        let row = if binary {
            MySqlRow::from_binary(columns, [value])
        } else {
            MySqlRow::from_text(columns, [value])
        }
        .unwrap();
        row.try_get::<T, _>(0usize)
            .map(|v| format!("{v:?}"))
            .map_err(|e| {
                let text = e.to_string();
                text.strip_prefix("error occurred while decoding column 0: ")
                    .map_or(text.clone(), str::to_owned)
            })
    }

    /// The type code and the value bytes that `value` is sent with.
    pub(crate) fn encode<'q, T: 'q + Encode<'q, MySql> + Type<MySql>>(
        value: T,
    ) -> Result<(ColumnType, Vec<u8>), String> {
        let mut args = MySqlArguments::default();
        args.add(value).map_err(|e| e.to_string())?;
        Ok((args.types()[0].r#type(), args.values().to_vec()))
    }

    /// Sends `value` and decodes it as `T` from a binary row of the type it
    /// was sent as: what a prepared statement returns for `SELECT ?`.
    pub(crate) fn round_trip<'q, T>(value: T) -> Result<String, String>
    where
        T: 'q + Encode<'q, MySql> + Type<MySql> + for<'r> Decode<'r, MySql> + Debug,
    {
        let (r#type, bytes) = encode(value)?;
        // Every value here is shorter than 251 bytes: one length byte.
        decode::<T>(r#type, true, Some(&bytes[1..]))
    }
}

#[cfg(test)]
#[allow(clippy::type_complexity)]
mod tests {
    use std::fmt::Debug;

    use crate::decode::Decode;
    use crate::mysql::{
        ColumnFlags as F, ColumnType as C, MySql, MySqlTypeInfo, MySqlValueFormat, MySqlValueRef,
    };
    use crate::types::Json;

    use MySqlValueFormat::{Binary, Text};

    fn ty(r#type: C, flags: F) -> MySqlTypeInfo {
        MySqlTypeInfo::new(r#type, flags, None)
    }

    /// Decodes the value as `T`; the outcome as the value's debug text or
    /// the error's display text.
    fn decode<T>(
        ty: MySqlTypeInfo,
        format: MySqlValueFormat,
        bytes: Option<&[u8]>,
    ) -> Result<String, String>
    where
        T: for<'r> Decode<'r, MySql> + Debug,
    {
        T::decode(MySqlValueRef::new(bytes, &ty, format))
            .map(|v| format!("{v:?}"))
            .map_err(|e| e.to_string())
    }

    #[test]
    fn text_values_decode_by_parsing() {
        let unsigned = F::UNSIGNED;
        let none = F::empty();
        let cases: Vec<(&str, Result<String, String>, Result<&str, &str>)> = vec![
            (
                "i64",
                decode::<i64>(ty(C::LongLong, none), Text, Some(b"-42")),
                Ok("-42"),
            ),
            (
                "u64 max",
                decode::<u64>(
                    ty(C::LongLong, unsigned),
                    Text,
                    Some(b"18446744073709551615"),
                ),
                Ok("18446744073709551615"),
            ),
            (
                "i8 overflow",
                decode::<i8>(ty(C::LongLong, none), Text, Some(b"300")),
                Err("value 300 is out of range for `i8`"),
            ),
            (
                "negative into u32",
                decode::<u32>(ty(C::Long, none), Text, Some(b"-1")),
                Err("value -1 is out of range for `u32`"),
            ),
            (
                "not a number",
                decode::<i32>(ty(C::Long, none), Text, Some(b"12a")),
                Err("invalid integer text \"12a\" of SQL type INT"),
            ),
            (
                "BIT bytes",
                decode::<u64>(ty(C::Bit, unsigned), Text, Some(&[1, 0])),
                Ok("256"),
            ),
            (
                "YEAR",
                decode::<u16>(ty(C::Year, unsigned), Text, Some(b"2024")),
                Ok("2024"),
            ),
            (
                "bool false",
                decode::<bool>(ty(C::Tiny, none), Text, Some(b"0")),
                Ok("false"),
            ),
            (
                "bool true",
                decode::<bool>(ty(C::Tiny, none), Text, Some(b"1")),
                Ok("true"),
            ),
            (
                "f64",
                decode::<f64>(ty(C::Double, none), Text, Some(b"1.25")),
                Ok("1.25"),
            ),
            (
                "f32 rounds once",
                decode::<f32>(ty(C::Float, none), Text, Some(b"0.1")),
                Ok("0.1"),
            ),
            (
                "bad float",
                decode::<f64>(ty(C::Double, none), Text, Some(b"abc")),
                Err("invalid number text \"abc\""),
            ),
            (
                "String",
                decode::<String>(ty(C::VarString, none), Text, Some("héllo".as_bytes())),
                Ok("\"héllo\""),
            ),
            (
                "invalid UTF-8",
                decode::<String>(ty(C::VarString, none), Text, Some(&[0xC3])),
                Err("incomplete utf-8 byte sequence from index 0"),
            ),
            (
                "bytes",
                decode::<Vec<u8>>(ty(C::Blob, F::BINARY), Text, Some(&[0, 255])),
                Ok("[0, 255]"),
            ),
            (
                "JsonValue",
                decode::<crate::types::JsonValue>(
                    ty(C::Json, F::BINARY),
                    Text,
                    Some(br#"{"a":1}"#),
                ),
                Ok("Object {\"a\": Number(1)}"),
            ),
            (
                "Json<T>",
                decode::<Json<Vec<i32>>>(ty(C::Json, F::BINARY), Text, Some(b"[1,2]")),
                Ok("Json([1, 2])"),
            ),
            (
                "Json<T> of the wrong shape",
                decode::<Json<Vec<i32>>>(ty(C::Json, F::BINARY), Text, Some(b"{}")),
                Err("invalid type: map, expected a sequence at line 1 column 0"),
            ),
            (
                "NULL",
                decode::<i64>(ty(C::LongLong, none), Text, None),
                Err("unexpected null; try decoding as an `Option`"),
            ),
            (
                "NULL as Option",
                decode::<Option<i64>>(ty(C::LongLong, none), Text, None),
                Ok("None"),
            ),
            (
                "value as Option",
                decode::<Option<i64>>(ty(C::LongLong, none), Text, Some(b"5")),
                Ok("Some(5)"),
            ),
        ];
        for (name, got, want) in cases {
            assert_eq!(
                got,
                want.map(str::to_owned).map_err(str::to_owned),
                "{name}"
            );
        }
    }

    #[test]
    fn binary_values_decode_by_width_and_signedness() {
        let unsigned = F::UNSIGNED;
        let none = F::empty();
        let cases: Vec<(&str, Result<String, String>, Result<&str, &str>)> = vec![
            (
                "BIGINT",
                decode::<i64>(ty(C::LongLong, none), Binary, Some(&(-7i64).to_le_bytes())),
                Ok("-7"),
            ),
            (
                "INT",
                decode::<i32>(ty(C::Long, none), Binary, Some(&[0xFE, 0xFF, 0xFF, 0xFF])),
                Ok("-2"),
            ),
            (
                "MEDIUMINT",
                decode::<i32>(ty(C::Int24, none), Binary, Some(&[1, 0, 1, 0])),
                Ok("65537"),
            ),
            (
                "SMALLINT",
                decode::<i16>(ty(C::Short, none), Binary, Some(&[0x00, 0x80])),
                Ok("-32768"),
            ),
            (
                "TINYINT",
                decode::<i64>(ty(C::Tiny, none), Binary, Some(&[0xFF])),
                Ok("-1"),
            ),
            (
                "TINYINT UNSIGNED",
                decode::<u8>(ty(C::Tiny, unsigned), Binary, Some(&[0xFF])),
                Ok("255"),
            ),
            (
                "BIGINT UNSIGNED",
                decode::<u64>(ty(C::LongLong, unsigned), Binary, Some(&[0xFF; 8])),
                Ok("18446744073709551615"),
            ),
            (
                "BIGINT UNSIGNED into i64",
                decode::<i64>(ty(C::LongLong, unsigned), Binary, Some(&[0xFF; 8])),
                Err("value 18446744073709551615 is out of range for `i64`"),
            ),
            (
                "BIGINT into i8",
                decode::<i8>(ty(C::LongLong, none), Binary, Some(&200i64.to_le_bytes())),
                Err("value 200 is out of range for `i8`"),
            ),
            (
                "truncated INT",
                decode::<i32>(ty(C::Long, none), Binary, Some(&[1, 2, 3])),
                Err("invalid length 3 of a binary integer value"),
            ),
            (
                "YEAR",
                decode::<u16>(ty(C::Year, unsigned), Binary, Some(&[0xE8, 0x07])),
                Ok("2024"),
            ),
            (
                "BIT",
                decode::<u64>(ty(C::Bit, unsigned), Binary, Some(&[0, 0, 1, 2])),
                Ok("258"),
            ),
            (
                "BIT too wide",
                decode::<u64>(ty(C::Bit, unsigned), Binary, Some(&[1; 9])),
                Err("a BIT value of 9 bytes does not fit 64 bits"),
            ),
            (
                "DECIMAL text in binary rows",
                decode::<i64>(ty(C::NewDecimal, none), Binary, Some(b"12")),
                Ok("12"),
            ),
            (
                "FLOAT",
                decode::<f32>(ty(C::Float, none), Binary, Some(&1.5f32.to_le_bytes())),
                Ok("1.5"),
            ),
            (
                "FLOAT into f64",
                decode::<f64>(ty(C::Float, none), Binary, Some(&0.5f32.to_le_bytes())),
                Ok("0.5"),
            ),
            (
                "DOUBLE",
                decode::<f64>(ty(C::Double, none), Binary, Some(&(-2.5f64).to_le_bytes())),
                Ok("-2.5"),
            ),
            (
                "DOUBLE into f32",
                decode::<f32>(ty(C::Double, none), Binary, Some(&0.25f64.to_le_bytes())),
                Ok("0.25"),
            ),
            (
                "truncated DOUBLE",
                decode::<f64>(ty(C::Double, none), Binary, Some(&[0; 4])),
                Err("invalid length 4 of a binary DOUBLE value"),
            ),
            (
                "DECIMAL into f64",
                decode::<f64>(ty(C::NewDecimal, none), Binary, Some(b"3.25")),
                Ok("3.25"),
            ),
            (
                "INT into f64",
                decode::<f64>(ty(C::Long, none), Binary, Some(&[3, 0, 0, 0])),
                Ok("3.0"),
            ),
            (
                "bool",
                decode::<bool>(ty(C::Tiny, none), Binary, Some(&[2])),
                Ok("true"),
            ),
            (
                "text",
                decode::<String>(ty(C::VarString, none), Binary, Some(b"abc")),
                Ok("\"abc\""),
            ),
        ];
        for (name, got, want) in cases {
            assert_eq!(
                got,
                want.map(str::to_owned).map_err(str::to_owned),
                "{name}"
            );
        }
    }

    /// Arbitrary bytes under every column type and format decode to a value
    /// or an error, never a panic.
    #[test]
    fn arbitrary_bytes_never_panic_any_decoder() {
        fn all<'r>(value: MySqlValueRef<'r>) {
            let _ = <i8 as Decode<MySql>>::decode(value.clone());
            let _ = <i64 as Decode<MySql>>::decode(value.clone());
            let _ = <u16 as Decode<MySql>>::decode(value.clone());
            let _ = <u64 as Decode<MySql>>::decode(value.clone());
            let _ = <bool as Decode<MySql>>::decode(value.clone());
            let _ = <f32 as Decode<MySql>>::decode(value.clone());
            let _ = <f64 as Decode<MySql>>::decode(value.clone());
            let _ = <&str as Decode<MySql>>::decode(value.clone());
            let _ = <Vec<u8> as Decode<MySql>>::decode(value.clone());
            let _ = <crate::types::JsonValue as Decode<MySql>>::decode(value.clone());
            let _ = <Json<Vec<String>> as Decode<MySql>>::decode(value.clone());
            let _ = <crate::types::MySqlDateTime as Decode<MySql>>::decode(value.clone());
            let _ = <crate::types::MySqlTime as Decode<MySql>>::decode(value.clone());
            let _ = <std::time::Duration as Decode<MySql>>::decode(value.clone());
            #[cfg(feature = "time")]
            {
                let _ = <time::Date as Decode<MySql>>::decode(value.clone());
                let _ = <time::Time as Decode<MySql>>::decode(value.clone());
                let _ = <time::OffsetDateTime as Decode<MySql>>::decode(value.clone());
                let _ = <time::Duration as Decode<MySql>>::decode(value.clone());
            }
            #[cfg(feature = "chrono")]
            {
                let _ = <chrono::NaiveDateTime as Decode<MySql>>::decode(value.clone());
                let _ = <chrono::NaiveTime as Decode<MySql>>::decode(value.clone());
            }
            #[cfg(feature = "bigdecimal")]
            let _ = <bigdecimal::BigDecimal as Decode<MySql>>::decode(value.clone());
            #[cfg(feature = "rust_decimal")]
            let _ = <rust_decimal::Decimal as Decode<MySql>>::decode(value.clone());
            #[cfg(feature = "uuid")]
            let _ = <uuid::Uuid as Decode<MySql>>::decode(value.clone());
            let _ = <Option<i32> as Decode<MySql>>::decode(value);
        }
        let mut seed = 0x2545_F491_4F6C_DD1Du64;
        let mut next = move || {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            seed
        };
        let types = (0..=255u8).filter_map(C::from_code).collect::<Vec<_>>();
        for round in 0..4000 {
            let len = (next() % 14) as usize;
            let bytes: Vec<u8> = (0..len).map(|_| next() as u8).collect();
            let r#type = types[round % types.len()];
            let flags = F::from_bits_truncate(next() as u16);
            let info = MySqlTypeInfo::new(r#type, flags, None);
            for format in [Text, Binary] {
                all(MySqlValueRef::new(Some(&bytes), &info, format));
            }
        }
    }
}
