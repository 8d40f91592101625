//! The MySQL type of a column or a bind argument.

use std::fmt;

use super::column::{ColumnFlags, ColumnType};

/// A protocol type code with the column flags and, for a described column,
/// its maximum display size.
#[derive(Debug, Clone, Copy, Eq)]
pub struct MySqlTypeInfo {
    r#type: ColumnType,
    flags: ColumnFlags,
    max_size: Option<u32>,
}

impl MySqlTypeInfo {
    /// The type of a column definition.
    pub const fn new(r#type: ColumnType, flags: ColumnFlags, max_size: Option<u32>) -> Self {
        MySqlTypeInfo {
            r#type,
            flags,
            max_size,
        }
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

    pub const fn r#type(&self) -> ColumnType {
        self.r#type
    }

    pub const fn flags(&self) -> ColumnFlags {
        self.flags
    }

    pub const fn max_size(&self) -> Option<u32> {
        self.max_size
    }

    /// The SQL name of the type.
    pub fn name(&self) -> &'static str {
        use ColumnType::*;
        let unsigned = self.flags.contains(ColumnFlags::UNSIGNED);
        let binary = self.flags.contains(ColumnFlags::BINARY);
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

    /// Whether a value of this type can be read as text: a text type
    /// without the `BINARY` flag.
    pub(crate) fn is_text(&self) -> bool {
        self.r#type.is_text() && !self.flags.contains(ColumnFlags::BINARY)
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
    /// every flag. The maximum size never counts.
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
