//! `uuid::Uuid` as 16 bytes and `vorn::types::uuid::Hyphenated` as text.
//! Either decodes from both forms: 16 bytes or the 36 characters of text.

use uuid::Uuid;

use crate::decode::Decode;
use crate::encode::{Encode, IsNull};
use crate::error::BoxDynError;
use crate::mysql::{ColumnType, MySql, MySqlArgumentBuffer, MySqlTypeInfo, MySqlValueRef};
use crate::types::uuid::Hyphenated;
use crate::types::Type;

fn decode_uuid(value: &MySqlValueRef<'_>) -> Result<Uuid, BoxDynError> {
    let bytes = value.as_bytes()?;
    if let Ok(raw) = <[u8; 16]>::try_from(bytes) {
        return Ok(Uuid::from_bytes(raw));
    }
    if bytes.len() == 36 {
        if let Ok(uuid) = Uuid::try_parse_ascii(bytes) {
            return Ok(uuid);
        }
    }
    Err(format!(
        "a UUID is 16 bytes or 36 characters of hyphenated text, not {} bytes {:?}",
        bytes.len(),
        String::from_utf8_lossy(&bytes[..bytes.len().min(40)])
    )
    .into())
}

impl Type<MySql> for Uuid {
    fn type_info() -> MySqlTypeInfo {
        MySqlTypeInfo::binary(ColumnType::Blob)
    }

    fn compatible(ty: &MySqlTypeInfo) -> bool {
        ty.is_bytes()
    }
}

impl Encode<'_, MySql> for Uuid {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        buf.put_bytes_lenenc(self.as_bytes());
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        17
    }
}

impl Decode<'_, MySql> for Uuid {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        decode_uuid(&value)
    }
}

impl Type<MySql> for Hyphenated {
    fn type_info() -> MySqlTypeInfo {
        MySqlTypeInfo::text()
    }

    fn compatible(ty: &MySqlTypeInfo) -> bool {
        ty.is_bytes()
    }
}

impl Encode<'_, MySql> for Hyphenated {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        let mut text = [0u8; 36];
        buf.put_bytes_lenenc(self.0.hyphenated().encode_lower(&mut text).as_bytes());
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        37
    }
}

impl Decode<'_, MySql> for Hyphenated {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        decode_uuid(&value).map(Hyphenated)
    }
}
