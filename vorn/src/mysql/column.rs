//! Column type codes, column flags and described columns.

use std::fmt;
use std::ops::{BitOr, BitOrAssign};

use super::{MySql, MySqlTypeInfo};

/// The protocol type code of a column or a bind argument.
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash)]
#[repr(u8)]
pub enum ColumnType {
    Decimal = 0,
    Tiny = 1,
    Short = 2,
    Long = 3,
    Float = 4,
    Double = 5,
    Null = 6,
    Timestamp = 7,
    LongLong = 8,
    Int24 = 9,
    Date = 10,
    Time = 11,
    Datetime = 12,
    Year = 13,
    VarChar = 15,
    Bit = 16,
    Json = 245,
    NewDecimal = 246,
    Enum = 247,
    Set = 248,
    TinyBlob = 249,
    MediumBlob = 250,
    LongBlob = 251,
    Blob = 252,
    VarString = 253,
    String = 254,
    Geometry = 255,
}

impl ColumnType {
    /// The type of a protocol code; codes that name no type give `None`.
    pub fn from_code(code: u8) -> Option<Self> {
        use ColumnType::*;
        Some(match code {
            0 => Decimal,
            1 => Tiny,
            2 => Short,
            3 => Long,
            4 => Float,
            5 => Double,
            6 => Null,
            7 => Timestamp,
            8 => LongLong,
            9 => Int24,
            10 => Date,
            11 => Time,
            12 => Datetime,
            13 => Year,
            15 => VarChar,
            16 => Bit,
            245 => Json,
            246 => NewDecimal,
            247 => Enum,
            248 => Set,
            249 => TinyBlob,
            250 => MediumBlob,
            251 => LongBlob,
            252 => Blob,
            253 => VarString,
            254 => String,
            255 => Geometry,
            _ => return None,
        })
    }

    /// The protocol code.
    pub fn code(self) -> u8 {
        self as u8
    }

    pub(crate) const fn is_integer(self) -> bool {
        use ColumnType::*;
        matches!(self, Tiny | Short | Long | Int24 | LongLong)
    }

    pub(crate) const fn is_text(self) -> bool {
        use ColumnType::*;
        matches!(
            self,
            VarChar | Enum | TinyBlob | MediumBlob | LongBlob | Blob | VarString | String
        )
    }
}

/// The flags of a column definition.
#[derive(Clone, Copy, PartialEq, Eq, Hash, Default)]
pub struct ColumnFlags(u16);

const FLAG_NAMES: [(ColumnFlags, &str); 15] = [
    (ColumnFlags::NOT_NULL, "NOT_NULL"),
    (ColumnFlags::PRIMARY_KEY, "PRIMARY_KEY"),
    (ColumnFlags::UNIQUE_KEY, "UNIQUE_KEY"),
    (ColumnFlags::MULTIPLE_KEY, "MULTIPLE_KEY"),
    (ColumnFlags::BLOB, "BLOB"),
    (ColumnFlags::UNSIGNED, "UNSIGNED"),
    (ColumnFlags::ZEROFILL, "ZEROFILL"),
    (ColumnFlags::BINARY, "BINARY"),
    (ColumnFlags::ENUM, "ENUM"),
    (ColumnFlags::AUTO_INCREMENT, "AUTO_INCREMENT"),
    (ColumnFlags::TIMESTAMP, "TIMESTAMP"),
    (ColumnFlags::SET, "SET"),
    (ColumnFlags::NO_DEFAULT_VALUE, "NO_DEFAULT_VALUE"),
    (ColumnFlags::ON_UPDATE_NOW, "ON_UPDATE_NOW"),
    (ColumnFlags::NUM, "NUM"),
];

impl ColumnFlags {
    pub const NOT_NULL: Self = Self(0x0001);
    pub const PRIMARY_KEY: Self = Self(0x0002);
    pub const UNIQUE_KEY: Self = Self(0x0004);
    pub const MULTIPLE_KEY: Self = Self(0x0008);
    pub const BLOB: Self = Self(0x0010);
    pub const UNSIGNED: Self = Self(0x0020);
    pub const ZEROFILL: Self = Self(0x0040);
    pub const BINARY: Self = Self(0x0080);
    pub const ENUM: Self = Self(0x0100);
    pub const AUTO_INCREMENT: Self = Self(0x0200);
    pub const TIMESTAMP: Self = Self(0x0400);
    pub const SET: Self = Self(0x0800);
    pub const NO_DEFAULT_VALUE: Self = Self(0x1000);
    pub const ON_UPDATE_NOW: Self = Self(0x2000);
    pub const NUM: Self = Self(0x8000);

    const ALL: u16 = 0xBFFF;

    pub const fn empty() -> Self {
        Self(0)
    }

    /// The flags of the given bits; bits that name no flag are dropped.
    pub const fn from_bits_truncate(bits: u16) -> Self {
        Self(bits & Self::ALL)
    }

    pub const fn bits(self) -> u16 {
        self.0
    }

    pub const fn contains(self, other: Self) -> bool {
        self.0 & other.0 == other.0
    }

    pub const fn union(self, other: Self) -> Self {
        Self(self.0 | other.0)
    }

    pub const fn is_empty(self) -> bool {
        self.0 == 0
    }
}

impl BitOr for ColumnFlags {
    type Output = Self;

    fn bitor(self, other: Self) -> Self {
        self.union(other)
    }
}

impl BitOrAssign for ColumnFlags {
    fn bitor_assign(&mut self, other: Self) {
        *self = self.union(other);
    }
}

impl fmt::Debug for ColumnFlags {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("ColumnFlags(")?;
        if self.is_empty() {
            f.write_str("0x0")?;
        } else {
            let mut first = true;
            for (flag, name) in FLAG_NAMES {
                if self.contains(flag) {
                    if !first {
                        f.write_str(" | ")?;
                    }
                    f.write_str(name)?;
                    first = false;
                }
            }
        }
        f.write_str(")")
    }
}

/// One column of a result: its position, label and SQL type.
#[derive(Clone)]
pub struct MySqlColumn {
    ordinal: usize,
    name: std::sync::Arc<str>,
    type_info: MySqlTypeInfo,
    flags: Option<ColumnFlags>,
}

impl MySqlColumn {
    /// A column with the given label and type. Its position is set when it
    /// becomes part of a row.
    pub fn new(name: impl Into<std::sync::Arc<str>>, type_info: MySqlTypeInfo) -> Self {
        let flags = Some(type_info.flags());
        MySqlColumn {
            ordinal: 0,
            name: name.into(),
            type_info,
            flags,
        }
    }

    pub(crate) fn with_ordinal(mut self, ordinal: usize) -> Self {
        self.ordinal = ordinal;
        self
    }

    /// The zero-based position of the column in its row.
    pub fn ordinal(&self) -> usize {
        self.ordinal
    }

    /// The column's label.
    pub fn name(&self) -> &str {
        &self.name
    }

    /// The column's SQL type.
    pub fn type_info(&self) -> &MySqlTypeInfo {
        &self.type_info
    }

    /// The column flags, when they come from a column definition.
    pub fn flags(&self) -> Option<ColumnFlags> {
        self.flags
    }
}

impl fmt::Debug for MySqlColumn {
    /// The label is printed as its bare text.
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        struct Bare<'a>(&'a str);
        impl fmt::Debug for Bare<'_> {
            fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
                f.pad(self.0)
            }
        }
        f.debug_struct("MySqlColumn")
            .field("ordinal", &self.ordinal)
            .field("name", &Bare(&self.name))
            .field("type_info", &self.type_info)
            .field("flags", &self.flags)
            .finish()
    }
}

impl crate::column::Column for MySqlColumn {
    type Database = MySql;

    fn ordinal(&self) -> usize {
        MySqlColumn::ordinal(self)
    }

    fn name(&self) -> &str {
        MySqlColumn::name(self)
    }

    fn type_info(&self) -> &MySqlTypeInfo {
        MySqlColumn::type_info(self)
    }
}
