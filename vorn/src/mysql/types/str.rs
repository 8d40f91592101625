use crate::decode::Decode;
use crate::encode::{Encode, IsNull};
use crate::error::BoxDynError;
use crate::mysql::{
    ColumnType, MySql, MySqlArgumentBuffer, MySqlTypeInfo, MySqlValueFormat, MySqlValueRef,
};
use crate::types::Type;

use super::datetime::{decode_datetime, decode_time};

/// The bytes that a length-encoded prefix of `len` takes.
pub(crate) fn lenenc_size(len: usize) -> usize {
    match len {
        0..=0xFA => 1,
        0xFB..=0xFFFF => 3,
        0x1_0000..=0xFF_FFFF => 4,
        _ => 9,
    }
}

impl Type<MySql> for str {
    fn type_info() -> MySqlTypeInfo {
        MySqlTypeInfo::text()
    }

    fn compatible(ty: &MySqlTypeInfo) -> bool {
        ty.is_text()
    }
}

impl Type<MySql> for String {
    fn type_info() -> MySqlTypeInfo {
        <str as Type<MySql>>::type_info()
    }

    fn compatible(ty: &MySqlTypeInfo) -> bool {
        <str as Type<MySql>>::compatible(ty)
    }
}

impl Encode<'_, MySql> for str {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        buf.put_str_lenenc(self);
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        lenenc_size(self.len()) + self.len()
    }
}

impl Encode<'_, MySql> for String {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        <str as Encode<MySql>>::encode_by_ref(self, buf)
    }

    fn size_hint(&self) -> usize {
        <str as Encode<MySql>>::size_hint(self)
    }
}

impl<'r> Decode<'r, MySql> for &'r str {
    fn decode(value: MySqlValueRef<'r>) -> Result<Self, BoxDynError> {
        value.as_str()
    }
}

/// A `String` holds any value's text form. Text-protocol values are their
/// text already; in the binary protocol numbers, dates and times are not
/// text, so they are written the way the server writes them in text.
impl Decode<'_, MySql> for String {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        if value.format() == MySqlValueFormat::Binary {
            if let Some(text) = binary_as_text(&value)? {
                return Ok(text);
            }
        }
        value.as_str().map(str::to_owned)
    }
}

/// The text form of a binary-protocol value that is not stored as text;
/// `None` for the types whose binary value is their text.
fn binary_as_text(value: &MySqlValueRef<'_>) -> Result<Option<String>, BoxDynError> {
    let bytes = value.as_bytes()?;
    let ty = value.type_info();
    let text = match ty.r#type() {
        ColumnType::Tiny
        | ColumnType::Short
        | ColumnType::Int24
        | ColumnType::Long
        | ColumnType::LongLong
        | ColumnType::Year => super::int::decode_integer(value)?.to_string(),
        ColumnType::Float => match <[u8; 4]>::try_from(bytes) {
            Ok(b) => f32::from_le_bytes(b).to_string(),
            Err(_) => return Err("a FLOAT value that is not 4 bytes".into()),
        },
        ColumnType::Double => match <[u8; 8]>::try_from(bytes) {
            Ok(b) => f64::from_le_bytes(b).to_string(),
            Err(_) => return Err("a DOUBLE value that is not 8 bytes".into()),
        },
        ColumnType::Date => {
            let date = decode_datetime(value)?;
            format!("{:04}-{:02}-{:02}", date.year, date.month, date.day)
        }
        ColumnType::Datetime | ColumnType::Timestamp => decode_datetime(value)?.to_string(),
        ColumnType::Time => decode_time(value)?.to_string(),
        _ => return Ok(None),
    };
    Ok(Some(text))
}
