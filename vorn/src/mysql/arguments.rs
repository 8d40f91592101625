//! Bind arguments in the MySQL binary protocol.

use std::ops::{Deref, DerefMut};

use super::column::{ColumnFlags, ColumnType};
use super::{MySql, MySqlTypeInfo};
use crate::encode::{Encode, IsNull};
use crate::error::BoxDynError;
use crate::types::Type;

/// The bytes of encoded argument values, in the binary protocol's value
/// layout. Encoders append to it.
#[derive(Debug, Default, Clone, PartialEq, Eq)]
pub struct MySqlArgumentBuffer(Vec<u8>);

impl MySqlArgumentBuffer {
    /// Appends an integer in the length-encoded form.
    pub fn put_uint_lenenc(&mut self, value: u64) {
        match value {
            0..=0xFA => self.0.push(value as u8),
            0xFB..=0xFFFF => {
                self.0.push(0xFC);
                self.0.extend_from_slice(&(value as u16).to_le_bytes());
            }
            0x1_0000..=0xFF_FFFF => {
                self.0.push(0xFD);
                self.0.extend_from_slice(&(value as u32).to_le_bytes()[..3]);
            }
            _ => {
                self.0.push(0xFE);
                self.0.extend_from_slice(&value.to_le_bytes());
            }
        }
    }

    /// Appends bytes preceded by their length-encoded length.
    pub fn put_bytes_lenenc(&mut self, bytes: &[u8]) {
        self.put_uint_lenenc(bytes.len() as u64);
        self.0.extend_from_slice(bytes);
    }

    /// Appends text preceded by its length-encoded length.
    pub fn put_str_lenenc(&mut self, text: &str) {
        self.put_bytes_lenenc(text.as_bytes());
    }
}

impl Deref for MySqlArgumentBuffer {
    type Target = Vec<u8>;

    fn deref(&self) -> &Vec<u8> {
        &self.0
    }
}

impl DerefMut for MySqlArgumentBuffer {
    fn deref_mut(&mut self) -> &mut Vec<u8> {
        &mut self.0
    }
}

/// The bind arguments of one statement: their types, which are `NULL`, and
/// their encoded values.
#[derive(Debug, Default, Clone)]
pub struct MySqlArguments {
    values: MySqlArgumentBuffer,
    types: Vec<MySqlTypeInfo>,
    null_bitmap: Vec<u8>,
}

impl MySqlArguments {
    /// Makes room for `additional` more arguments taking about `size` bytes.
    pub fn reserve(&mut self, additional: usize, size: usize) {
        self.types.reserve(additional);
        self.values.reserve(size);
        self.null_bitmap.reserve(additional.div_ceil(8));
    }

    /// Encodes `value` as the next argument. It is bound as the SQL type that
    /// the value `produces`, else as its type's `type_info`. On error nothing
    /// of the value is kept.
    pub fn add<'q, T>(&mut self, value: T) -> Result<(), BoxDynError>
    where
        T: Encode<'q, MySql> + Type<MySql>,
    {
        let ty = value.produces().unwrap_or_else(T::type_info);
        let start = self.values.len();
        let is_null = match value.encode(&mut self.values) {
            Ok(is_null) => is_null,
            Err(err) => {
                self.values.truncate(start);
                return Err(err);
            }
        };
        let index = self.types.len();
        if index.is_multiple_of(8) {
            self.null_bitmap.push(0);
        }
        if is_null == IsNull::Yes {
            self.values.truncate(start);
            self.null_bitmap[index / 8] |= 1 << (index % 8);
        }
        self.types.push(ty);
        Ok(())
    }

    /// The number of arguments.
    pub fn len(&self) -> usize {
        self.types.len()
    }

    pub fn is_empty(&self) -> bool {
        self.types.is_empty()
    }

    /// The SQL types of the arguments, in order.
    pub fn types(&self) -> &[MySqlTypeInfo] {
        &self.types
    }

    /// Whether argument `index` is `NULL`.
    pub fn is_null(&self, index: usize) -> bool {
        index < self.types.len() && self.null_bitmap[index / 8] & (1 << (index % 8)) != 0
    }

    /// The encoded values of the arguments that are not `NULL`, in order.
    pub fn values(&self) -> &[u8] {
        &self.values
    }

    /// Appends the parameter block of a statement execution: the `NULL`
    /// bitmap, the new-parameters-bound flag (1), two bytes of type per
    /// argument (code, then 0x80 when unsigned) and the values. Without
    /// arguments nothing is written.
    pub fn write_execute_params(&self, out: &mut Vec<u8>) {
        if self.types.is_empty() {
            return;
        }
        out.extend_from_slice(&self.null_bitmap);
        out.push(1);
        for ty in &self.types {
            out.push(wire_type(ty).code());
            out.push(if ty.flags().contains(ColumnFlags::UNSIGNED) {
                0x80
            } else {
                0
            });
        }
        out.extend_from_slice(&self.values);
    }
}

/// The type code that an argument is sent with. `ENUM` and `SET` values are
/// sent as the text they are encoded as.
fn wire_type(ty: &MySqlTypeInfo) -> ColumnType {
    match ty.r#type() {
        ColumnType::Enum | ColumnType::Set => ColumnType::VarString,
        other => other,
    }
}

impl<'q> crate::arguments::Arguments<'q> for MySqlArguments {
    type Database = MySql;

    fn reserve(&mut self, additional: usize, size: usize) {
        MySqlArguments::reserve(self, additional, size)
    }

    fn add<T>(&mut self, value: T) -> Result<(), BoxDynError>
    where
        T: 'q + Encode<'q, MySql> + Type<MySql>,
    {
        MySqlArguments::add(self, value)
    }

    fn len(&self) -> usize {
        MySqlArguments::len(self)
    }
}
