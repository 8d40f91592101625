use std::str::from_utf8;

use super::int::decode_integer;
use crate::decode::Decode;
use crate::encode::{Encode, IsNull};
use crate::error::BoxDynError;
use crate::mysql::{
    ColumnType, MySql, MySqlArgumentBuffer, MySqlTypeInfo, MySqlValueFormat, MySqlValueRef,
};
use crate::types::Type;

fn compatible(ty: &MySqlTypeInfo) -> bool {
    matches!(ty.r#type(), ColumnType::Float | ColumnType::Double)
}

/// A binary `FLOAT` or `DOUBLE`, an integer, or else decimal text.
fn decode_f64(value: &MySqlValueRef<'_>) -> Result<f64, BoxDynError> {
    let bytes = value.as_bytes()?;
    let ty = value.type_info();
    if value.format() == MySqlValueFormat::Binary {
        match (ty.r#type(), bytes) {
            (ColumnType::Float, &[a, b, c, d]) => {
                return Ok(f32::from_le_bytes([a, b, c, d]).into())
            }
            (ColumnType::Double, _) if bytes.len() == 8 => {
                return Ok(f64::from_le_bytes(bytes.try_into()?));
            }
            (ColumnType::Float | ColumnType::Double, _) => {
                return Err(
                    format!("invalid length {} of a binary {ty} value", bytes.len()).into(),
                );
            }
            _ if ty.is_integer() => return Ok(decode_integer(value)? as f64),
            _ => {}
        }
    }
    parse(bytes)
}

fn parse<T: std::str::FromStr>(bytes: &[u8]) -> Result<T, BoxDynError> {
    let text = from_utf8(bytes)?;
    text.parse()
        .map_err(|_| format!("invalid number text {text:?}").into())
}

impl Type<MySql> for f32 {
    fn type_info() -> MySqlTypeInfo {
        MySqlTypeInfo::binary(ColumnType::Float)
    }

    fn compatible(ty: &MySqlTypeInfo) -> bool {
        compatible(ty)
    }
}

impl Type<MySql> for f64 {
    fn type_info() -> MySqlTypeInfo {
        MySqlTypeInfo::binary(ColumnType::Double)
    }

    fn compatible(ty: &MySqlTypeInfo) -> bool {
        compatible(ty)
    }
}

impl Encode<'_, MySql> for f32 {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        buf.extend_from_slice(&self.to_le_bytes());
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        4
    }
}

impl Encode<'_, MySql> for f64 {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        buf.extend_from_slice(&self.to_le_bytes());
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        8
    }
}

impl Decode<'_, MySql> for f32 {
    /// Text is parsed as `f32` directly, so it is rounded once.
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        match value.format() {
            MySqlValueFormat::Text => parse(value.as_bytes()?),
            MySqlValueFormat::Binary => Ok(decode_f64(&value)? as f32),
        }
    }
}

impl Decode<'_, MySql> for f64 {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        decode_f64(&value)
    }
}
