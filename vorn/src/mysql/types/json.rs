use serde::{Deserialize, Serialize};

use super::str::lenenc_size;
use crate::decode::Decode;
use crate::encode::{Encode, IsNull};
use crate::error::BoxDynError;
use crate::mysql::{ColumnType, MySql, MySqlArgumentBuffer, MySqlTypeInfo, MySqlValueRef};
use crate::types::{Json, JsonValue, Type};

fn type_info() -> MySqlTypeInfo {
    MySqlTypeInfo::binary(ColumnType::String)
}

fn compatible(ty: &MySqlTypeInfo) -> bool {
    ty.r#type() == ColumnType::Json || ty.is_text() || ty.is_bytes()
}

/// JSON is sent as its text.
fn encode_json<T: Serialize + ?Sized>(
    value: &T,
    buf: &mut MySqlArgumentBuffer,
) -> Result<IsNull, BoxDynError> {
    let text = serde_json::to_vec(value)?;
    buf.put_bytes_lenenc(&text);
    Ok(IsNull::No)
}

impl<T> Type<MySql> for Json<T> {
    fn type_info() -> MySqlTypeInfo {
        type_info()
    }

    fn compatible(ty: &MySqlTypeInfo) -> bool {
        compatible(ty)
    }
}

impl<T: Serialize> Encode<'_, MySql> for Json<T> {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        encode_json(&self.0, buf)
    }

    fn size_hint(&self) -> usize {
        lenenc_size(256) + 256
    }
}

impl<'r, T: Deserialize<'r>> Decode<'r, MySql> for Json<T> {
    fn decode(value: MySqlValueRef<'r>) -> Result<Self, BoxDynError> {
        Ok(Json(serde_json::from_slice(value.as_bytes()?)?))
    }
}

impl Type<MySql> for JsonValue {
    fn type_info() -> MySqlTypeInfo {
        type_info()
    }

    fn compatible(ty: &MySqlTypeInfo) -> bool {
        compatible(ty)
    }
}

impl Encode<'_, MySql> for JsonValue {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        encode_json(self, buf)
    }

    fn size_hint(&self) -> usize {
        lenenc_size(256) + 256
    }
}

impl Decode<'_, MySql> for JsonValue {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        Ok(serde_json::from_slice(value.as_bytes()?)?)
    }
}
