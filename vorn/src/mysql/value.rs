//! Values borrowed from a MySQL row.

use std::borrow::Cow;
use std::str::from_utf8;

use super::{MySql, MySqlTypeInfo};
use crate::error::{unexpected_null, BoxDynError};

/// How a row's values are written: as text (plain statements) or in the
/// binary protocol (prepared statements).
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum MySqlValueFormat {
    Text,
    Binary,
}

/// One value of a row, borrowed from it. The bytes are the value's payload:
/// the text of a text-format value, or the binary-format value without its
/// length prefix.
#[derive(Debug, Clone)]
pub struct MySqlValueRef<'r> {
    value: Option<&'r [u8]>,
    type_info: &'r MySqlTypeInfo,
    format: MySqlValueFormat,
    column_name: Option<&'r str>,
}

impl<'r> MySqlValueRef<'r> {
    /// A value of the given SQL type; `None` is `NULL`.
    pub fn new(
        value: Option<&'r [u8]>,
        type_info: &'r MySqlTypeInfo,
        format: MySqlValueFormat,
    ) -> Self {
        MySqlValueRef {
            value,
            type_info,
            format,
            column_name: None,
        }
    }

    /// The same value, naming the column it comes from in decode errors.
    pub fn with_column_name(mut self, name: &'r str) -> Self {
        self.column_name = Some(name);
        self
    }

    /// The label of the value's column, when the value came from a row.
    pub fn column_name(&self) -> Option<&'r str> {
        self.column_name
    }

    pub fn format(&self) -> MySqlValueFormat {
        self.format
    }

    pub fn type_info(&self) -> &'r MySqlTypeInfo {
        self.type_info
    }

    pub fn is_null(&self) -> bool {
        self.value.is_none()
    }

    /// The payload, or an error for `NULL`.
    pub fn as_bytes(&self) -> Result<&'r [u8], BoxDynError> {
        self.value.ok_or_else(unexpected_null)
    }

    /// The payload as UTF-8 text, or an error for `NULL` or invalid text.
    pub fn as_str(&self) -> Result<&'r str, BoxDynError> {
        Ok(from_utf8(self.as_bytes()?)?)
    }
}

impl<'r> crate::value::ValueRef<'r> for MySqlValueRef<'r> {
    type Database = MySql;

    fn type_info(&self) -> Cow<'_, MySqlTypeInfo> {
        Cow::Borrowed(self.type_info)
    }

    fn is_null(&self) -> bool {
        MySqlValueRef::is_null(self)
    }
}
