//! The MySQL type of a column or a bind argument.

use std::fmt;

use super::column::{ColumnFlags, ColumnType};

/// A protocol type code with the column flags and, for a described column,
/// its maximum display size and, for a string column, its character set.
#[derive(Debug, Clone, Copy, Eq)]
pub struct MySqlTypeInfo {
    r#type: ColumnType,
    flags: ColumnFlags,
    max_size: Option<u32>,
    charset: Option<u16>,
}

/// The character set of binary strings (`BINARY`, `VARBINARY`, `BLOB`).
const BINARY_CHARSET: u16 = 63;

impl MySqlTypeInfo {
    /// The type of a column definition.
    pub const fn new(r#type: ColumnType, flags: ColumnFlags, max_size: Option<u32>) -> Self {
        MySqlTypeInfo {
            r#type,
            flags,
            max_size,
            charset: None,
        }
    }

    /// The same type with the character set (collation number) that the
    /// column definition gives. It is kept for the string types only, where
    /// it tells binary strings (63) from text with a binary collation, which
    /// carries the `BINARY` flag as well.
    ///
    /// ```
    /// use vorn::mysql::{ColumnFlags, ColumnType, MySqlTypeInfo};
    ///
    /// // VARCHAR(10) COLLATE utf8mb4_bin
    /// let text = MySqlTypeInfo::new(ColumnType::VarString, ColumnFlags::BINARY, Some(40)).with_charset(46);
    /// assert_eq!(text.name(), "VARCHAR");
    /// ```
    pub const fn with_charset(mut self, charset: u16) -> Self {
        if self.r#type.is_text() {
            self.charset = Some(charset);
        }
        self
    }

    /// The given type with the `BINARY` flag only.
    pub const fn binary(r#type: ColumnType) -> Self {
        Self::new(r#type, ColumnFlags::BINARY, None)
    }

    /// The given integer type with the `BINARY` and `UNSIGNED` flags.
    pub const fn unsigned(r#type: ColumnType) -> Self {
        Self::new(
            r#type,
            ColumnFlags::BINARY.union(ColumnFlags::UNSIGNED),
            None,
        )
    }

    /// The type that text is bound as: `VARCHAR` without flags.
    pub const fn text() -> Self {
        Self::new(ColumnType::VarString, ColumnFlags::empty(), None)
    }

    /// The type of a MySQL `ENUM` column, the type of enums stored as text.
    #[doc(hidden)]
    pub const fn __enum() -> Self {
        Self::new(ColumnType::Enum, ColumnFlags::ENUM, None)
    }

    /// Whether both come from the same column definition: every part equal,
    /// where `==` compares only what decoding depends on.
    pub(crate) fn same_definition(&self, other: &Self) -> bool {
        self.r#type == other.r#type
            && self.flags == other.flags
            && self.max_size == other.max_size
            && self.charset == other.charset
    }

    /// The protocol type code.
    pub const fn r#type(&self) -> ColumnType {
        self.r#type
    }

    /// The column flags.
    pub const fn flags(&self) -> ColumnFlags {
        self.flags
    }

    /// The maximum display size, when the server reported one.
    pub const fn max_size(&self) -> Option<u32> {
        self.max_size
    }

    /// The character set of a string column, when known.
    pub const fn charset(&self) -> Option<u16> {
        self.charset
    }

    /// The SQL name of the type.
    pub fn name(&self) -> &'static str {
        use ColumnType::*;
        let unsigned = self.flags.contains(ColumnFlags::UNSIGNED);
        let binary = self.is_binary_string();
        match self.r#type {
            Decimal | NewDecimal => "DECIMAL",
            Tiny if self.max_size == Some(1) => "BOOLEAN",
            Tiny if unsigned => "TINYINT UNSIGNED",
            Tiny => "TINYINT",
            Short if unsigned => "SMALLINT UNSIGNED",
            Short => "SMALLINT",
            Long if unsigned => "INT UNSIGNED",
            Long => "INT",
            Float => "FLOAT",
            Double => "DOUBLE",
            Null => "NULL",
            Timestamp => "TIMESTAMP",
            LongLong if unsigned => "BIGINT UNSIGNED",
            LongLong => "BIGINT",
            Int24 if unsigned => "MEDIUMINT UNSIGNED",
            Int24 => "MEDIUMINT",
            Date => "DATE",
            Time => "TIME",
            Datetime => "DATETIME",
            Year => "YEAR",
            VarChar | VarString if binary => "VARBINARY",
            VarChar | VarString => "VARCHAR",
            Bit => "BIT",
            Json => "JSON",
            Enum => "ENUM",
            Set => "SET",
            TinyBlob if binary => "TINYBLOB",
            TinyBlob => "TINYTEXT",
            MediumBlob if binary => "MEDIUMBLOB",
            MediumBlob => "MEDIUMTEXT",
            LongBlob if binary => "LONGBLOB",
            LongBlob => "LONGTEXT",
            Blob if binary => "BLOB",
            Blob => "TEXT",
            String if binary => "BINARY",
            String if self.flags.contains(ColumnFlags::ENUM) => "ENUM",
            String => "CHAR",
            Geometry => "GEOMETRY",
        }
    }

    /// Whether this is one of the integer types.
    pub(crate) fn is_integer(&self) -> bool {
        self.r#type.is_integer()
    }

    /// Whether a value of this type can be read as text: a string type
    /// that is not a binary string.
    pub(crate) fn is_text(&self) -> bool {
        self.r#type.is_text() && !self.is_binary_string()
    }

    /// A string of bytes rather than text: the binary character set where
    /// the character set is known, else the `BINARY` flag.
    fn is_binary_string(&self) -> bool {
        match self.charset {
            Some(charset) => charset == BINARY_CHARSET,
            None => self.flags.contains(ColumnFlags::BINARY),
        }
    }

    /// Whether a value of this type can be read as bytes: any text type.
    pub(crate) fn is_bytes(&self) -> bool {
        self.r#type.is_text()
    }

    pub(crate) fn is_unsigned(&self) -> bool {
        self.flags.contains(ColumnFlags::UNSIGNED)
    }
}

impl PartialEq for MySqlTypeInfo {
    /// Same type code; integers must also agree on `UNSIGNED`, text types on
    /// every flag. The maximum size and the character set never count.
    fn eq(&self, other: &Self) -> bool {
        if self.r#type != other.r#type {
            return false;
        }
        if self.r#type.is_integer() {
            return self.is_unsigned() == other.is_unsigned();
        }
        if self.r#type.is_text() {
            return self.flags == other.flags;
        }
        true
    }
}

impl fmt::Display for MySqlTypeInfo {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.pad(self.name())
    }
}

impl crate::type_info::TypeInfo for MySqlTypeInfo {
    fn name(&self) -> &str {
        MySqlTypeInfo::name(self)
    }

    fn is_null(&self) -> bool {
        self.r#type == ColumnType::Null
    }

    fn is_void(&self) -> bool {
        false
    }

    /// An enum stored as text accepts `ENUM` columns (which servers report
    /// as `CHAR` with the `ENUM` flag) and text columns; every other type
    /// accepts what equals it.
    fn accepts(&self, value: &Self) -> bool {
        if self.r#type == ColumnType::Enum {
            return value.r#type == ColumnType::Enum
                || value.flags.contains(ColumnFlags::ENUM)
                || value.is_text();
        }
        self == value
    }
}

#[cfg(test)]
#[allow(clippy::type_complexity)]
mod tests {
    use super::*;
    use crate::mysql::MySql;
    use crate::type_info::TypeInfo as _;
    use crate::types::{Json, JsonValue, Type};

    use ColumnFlags as F;
    use ColumnType as C;

    fn column(r#type: C, flags: F) -> MySqlTypeInfo {
        MySqlTypeInfo::new(r#type, flags, Some(11))
    }

    #[test]
    fn names_follow_code_and_flags() {
        let cases = [
            (MySqlTypeInfo::new(C::Tiny, F::UNSIGNED, Some(1)), "BOOLEAN"),
            (MySqlTypeInfo::binary(C::Tiny), "TINYINT"),
            (column(C::Tiny, F::UNSIGNED), "TINYINT UNSIGNED"),
            (column(C::Int24, F::UNSIGNED), "MEDIUMINT UNSIGNED"),
            (column(C::LongLong, F::empty()), "BIGINT"),
            (column(C::Decimal, F::empty()), "DECIMAL"),
            (column(C::NewDecimal, F::empty()), "DECIMAL"),
            (column(C::VarChar, F::BINARY), "VARBINARY"),
            (column(C::VarString, F::empty()), "VARCHAR"),
            (column(C::Blob, F::BINARY), "BLOB"),
            (column(C::Blob, F::empty()), "TEXT"),
            (column(C::TinyBlob, F::empty()), "TINYTEXT"),
            (column(C::LongBlob, F::BINARY), "LONGBLOB"),
            (column(C::String, F::BINARY | F::ENUM), "BINARY"),
            (column(C::String, F::ENUM), "ENUM"),
            (column(C::String, F::empty()), "CHAR"),
            (column(C::Json, F::BINARY), "JSON"),
            (column(C::Year, F::UNSIGNED), "YEAR"),
            (column(C::Geometry, F::empty()), "GEOMETRY"),
            (MySqlTypeInfo::__enum(), "ENUM"),
        ];
        for (info, name) in cases {
            assert_eq!(info.name(), name, "{info:?}");
        }
        assert_eq!(
            format!("[{:>9}]", MySqlTypeInfo::binary(C::Long)),
            "[      INT]"
        );
    }

    #[test]
    fn equality_compares_what_the_type_code_needs() {
        let cases = [
            (
                column(C::Long, F::NOT_NULL),
                MySqlTypeInfo::binary(C::Long),
                true,
            ),
            (
                column(C::Long, F::UNSIGNED),
                MySqlTypeInfo::binary(C::Long),
                false,
            ),
            (
                MySqlTypeInfo::new(C::Tiny, F::empty(), Some(1)),
                MySqlTypeInfo::binary(C::Tiny),
                true,
            ),
            (
                column(C::VarChar, F::NOT_NULL),
                column(C::VarChar, F::empty()),
                false,
            ),
            (
                column(C::String, F::BINARY),
                MySqlTypeInfo::binary(C::String),
                true,
            ),
            (
                column(C::Double, F::NOT_NULL),
                MySqlTypeInfo::binary(C::Double),
                true,
            ),
            (column(C::Set, F::SET), column(C::Set, F::empty()), true),
            (
                column(C::Long, F::empty()),
                column(C::LongLong, F::empty()),
                false,
            ),
        ];
        for (a, b, equal) in cases {
            assert_eq!(a == b, equal, "{a:?} == {b:?}");
        }
    }

    /// Whether the Rust type that generated code names as `path` accepts
    /// the column: what the macros' type table picks must decode at run
    /// time.
    fn accepts(path: &str, info: &MySqlTypeInfo) -> bool {
        fn of<T: Type<MySql>>() -> fn(&MySqlTypeInfo) -> bool {
            T::compatible
        }
        let compatible = match path {
            "u8" => of::<u8>(),
            "u16" => of::<u16>(),
            "u32" => of::<u32>(),
            "u64" => of::<u64>(),
            "i8" => of::<i8>(),
            "i16" => of::<i16>(),
            "i32" => of::<i32>(),
            "i64" => of::<i64>(),
            "f32" => of::<f32>(),
            "f64" => of::<f64>(),
            "String" => of::<String>(),
            "Vec<u8>" => of::<Vec<u8>>(),
            "vorn::types::JsonValue" => of::<JsonValue>(),
            "MySqlDateTime" => of::<crate::types::MySqlDateTime>(),
            "MySqlTime" => of::<crate::types::MySqlTime>(),
            #[cfg(feature = "time")]
            "vorn::types::time::Date" => of::<time::Date>(),
            #[cfg(feature = "time")]
            "vorn::types::time::Time" => of::<time::Time>(),
            #[cfg(feature = "time")]
            "vorn::types::time::PrimitiveDateTime" => of::<time::PrimitiveDateTime>(),
            #[cfg(feature = "time")]
            "vorn::types::time::OffsetDateTime" => of::<time::OffsetDateTime>(),
            #[cfg(feature = "chrono")]
            "vorn::types::chrono::NaiveDate" => of::<chrono::NaiveDate>(),
            #[cfg(feature = "chrono")]
            "vorn::types::chrono::NaiveTime" => of::<chrono::NaiveTime>(),
            #[cfg(feature = "chrono")]
            "vorn::types::chrono::NaiveDateTime" => of::<chrono::NaiveDateTime>(),
            #[cfg(feature = "chrono")]
            "vorn::types::chrono::DateTime<vorn::types::chrono::Utc>" => {
                of::<chrono::DateTime<chrono::Utc>>()
            }
            #[cfg(feature = "bigdecimal")]
            "vorn::types::bigdecimal::BigDecimal" => of::<bigdecimal::BigDecimal>(),
            #[cfg(feature = "rust_decimal")]
            "vorn::types::rust_decimal::Decimal" => of::<rust_decimal::Decimal>(),
            _ => return false,
        };
        compatible(info)
    }

    /// The macros' choice for each kind of column (as the C++ type table
    /// tests state it) is accepted by that Rust type.
    #[test]
    fn host_types_accept_the_columns_the_macros_map_to_them() {
        let text = |r#type: C, flags: F, charset: u16| column(r#type, flags).with_charset(charset);
        let bit = |bits: u32| MySqlTypeInfo::new(C::Bit, F::UNSIGNED, Some(bits));
        let mut cases = vec![
            (column(C::Tiny, F::empty()), "i8"),
            (column(C::Short, F::NOT_NULL), "i16"),
            (column(C::Long, F::empty()), "i32"),
            (column(C::LongLong, F::empty()), "i64"),
            (column(C::Tiny, F::UNSIGNED), "u8"),
            (column(C::LongLong, F::UNSIGNED | F::NOT_NULL), "u64"),
            (MySqlTypeInfo::new(C::Tiny, F::empty(), Some(1)), "i8"),
            (column(C::Int24, F::empty()), "i32"),
            (column(C::Int24, F::UNSIGNED), "u32"),
            (column(C::Year, F::UNSIGNED), "u16"),
            (bit(1), "u8"),
            (bit(9), "u16"),
            (bit(32), "u32"),
            (bit(64), "u64"),
            (column(C::Float, F::empty()), "f32"),
            (column(C::Double, F::empty()), "f64"),
            (column(C::VarString, F::empty()), "String"),
            (column(C::String, F::NOT_NULL), "String"),
            (column(C::Blob, F::empty()), "String"),
            (column(C::Enum, F::empty()), "String"),
            (text(C::VarString, F::BINARY | F::NOT_NULL, 46), "String"),
            (text(C::Blob, F::BINARY | F::BLOB, 46), "String"),
            (text(C::LongBlob, F::BINARY | F::BLOB, 46), "String"),
            (column(C::VarString, F::BINARY), "Vec<u8>"),
            (column(C::Blob, F::BINARY | F::BLOB), "Vec<u8>"),
            (text(C::Blob, F::BINARY | F::BLOB, 63), "Vec<u8>"),
            (column(C::String, F::BINARY | F::NOT_NULL), "Vec<u8>"),
            (column(C::String, F::BINARY), "vorn::types::JsonValue"),
            (
                column(C::Json, F::BINARY | F::BLOB),
                "vorn::types::JsonValue",
            ),
            (column(C::Date, F::BINARY), "MySqlDateTime"),
            (column(C::Timestamp, F::BINARY), "MySqlDateTime"),
            (column(C::Time, F::BINARY), "MySqlTime"),
        ];
        let date = column(C::Date, F::BINARY | F::NOT_NULL);
        let time = column(C::Time, F::BINARY);
        let datetime = column(C::Datetime, F::BINARY);
        let timestamp = column(C::Timestamp, F::BINARY | F::TIMESTAMP);
        let decimal = column(C::NewDecimal, F::NOT_NULL);
        if cfg!(feature = "time") {
            cases.extend([
                (date, "vorn::types::time::Date"),
                (time, "vorn::types::time::Time"),
                (datetime, "vorn::types::time::PrimitiveDateTime"),
                (timestamp, "vorn::types::time::OffsetDateTime"),
            ]);
        }
        if cfg!(feature = "chrono") {
            cases.extend([
                (date, "vorn::types::chrono::NaiveDate"),
                (time, "vorn::types::chrono::NaiveTime"),
                (datetime, "vorn::types::chrono::NaiveDateTime"),
                (
                    timestamp,
                    "vorn::types::chrono::DateTime<vorn::types::chrono::Utc>",
                ),
            ]);
        }
        if cfg!(feature = "bigdecimal") {
            cases.push((decimal, "vorn::types::bigdecimal::BigDecimal"));
        }
        if cfg!(feature = "rust_decimal") {
            cases.push((decimal, "vorn::types::rust_decimal::Decimal"));
        }
        for (info, path) in cases {
            assert!(accepts(path, &info), "{path} / {info:?}");
        }
        // And a text column with a binary collation is not bytes-only: text
        // types accept it, while a binary string stays out of their reach.
        assert!(!accepts("String", &text(C::VarString, F::BINARY, 63)));
        assert!(!accepts("String", &column(C::VarString, F::BINARY)));
    }

    #[test]
    fn compatibility_of_each_host_type() {
        let signed_int = column(C::Long, F::empty());
        let unsigned_int = column(C::Long, F::UNSIGNED);
        let text = column(C::VarString, F::empty());
        let binary_text = column(C::VarString, F::BINARY);
        let json = column(C::Json, F::BINARY);
        let cases: [(&str, fn(&MySqlTypeInfo) -> bool, &MySqlTypeInfo, bool); 16] = [
            (
                "i64 / INT",
                <i64 as Type<MySql>>::compatible,
                &signed_int,
                true,
            ),
            (
                "i64 / INT UNSIGNED",
                <i64 as Type<MySql>>::compatible,
                &unsigned_int,
                false,
            ),
            (
                "u8 / INT UNSIGNED",
                <u8 as Type<MySql>>::compatible,
                &unsigned_int,
                true,
            ),
            (
                "u8 / INT",
                <u8 as Type<MySql>>::compatible,
                &signed_int,
                false,
            ),
            (
                "bool / INT UNSIGNED",
                <bool as Type<MySql>>::compatible,
                &unsigned_int,
                true,
            ),
            (
                "f32 / DOUBLE",
                <f32 as Type<MySql>>::compatible,
                &column(C::Double, F::empty()),
                true,
            ),
            (
                "f64 / INT",
                <f64 as Type<MySql>>::compatible,
                &signed_int,
                false,
            ),
            (
                "&str / VARCHAR",
                <&str as Type<MySql>>::compatible,
                &text,
                true,
            ),
            (
                "String / VARBINARY",
                <String as Type<MySql>>::compatible,
                &binary_text,
                false,
            ),
            (
                "String / JSON",
                <String as Type<MySql>>::compatible,
                &json,
                false,
            ),
            (
                "&[u8] / VARBINARY",
                <&[u8] as Type<MySql>>::compatible,
                &binary_text,
                true,
            ),
            (
                "Vec<u8> / VARCHAR",
                <Vec<u8> as Type<MySql>>::compatible,
                &text,
                true,
            ),
            (
                "Json<T> / JSON",
                <Json<()> as Type<MySql>>::compatible,
                &json,
                true,
            ),
            (
                "JsonValue / VARBINARY",
                <JsonValue as Type<MySql>>::compatible,
                &binary_text,
                true,
            ),
            (
                "Option<i8> / INT",
                <Option<i8> as Type<MySql>>::compatible,
                &signed_int,
                true,
            ),
            (
                "JsonValue / INT",
                <JsonValue as Type<MySql>>::compatible,
                &signed_int,
                false,
            ),
        ];
        for (name, compatible, info, want) in cases {
            assert_eq!(compatible(info), want, "{name}");
        }
    }

    #[test]
    fn enum_type_accepts_enum_and_text_columns() {
        let enum_type = MySqlTypeInfo::__enum();
        let cases = [
            (column(C::String, F::ENUM | F::NOT_NULL), true),
            (column(C::Enum, F::empty()), true),
            (column(C::VarString, F::empty()), true),
            (column(C::VarString, F::BINARY), false),
            (column(C::Long, F::empty()), false),
        ];
        for (info, want) in cases {
            assert_eq!(enum_type.accepts(&info), want, "{info:?}");
        }
    }

    #[test]
    fn flags_print_their_names_in_table_order() {
        let cases = [
            (
                F::from_bits_truncate(0x4021),
                "ColumnFlags(NOT_NULL | UNSIGNED)",
            ),
            (F::empty(), "ColumnFlags(0x0)"),
            (
                F::NUM | F::BINARY | F::ENUM,
                "ColumnFlags(BINARY | ENUM | NUM)",
            ),
        ];
        for (flags, text) in cases {
            assert_eq!(format!("{flags:?}"), text);
        }
        assert_eq!(C::from_code(14), None);
        assert_eq!(C::from_code(245), Some(C::Json));
        assert!((0..=255u8)
            .filter_map(C::from_code)
            .all(|t| C::from_code(t.code()) == Some(t)));
        assert_eq!((0..=255u8).filter_map(C::from_code).count(), 27);
    }
}
