use super::int::decode_integer;
use crate::decode::Decode;
use crate::encode::{Encode, IsNull};
use crate::error::BoxDynError;
use crate::mysql::{ColumnType, MySql, MySqlArgumentBuffer, MySqlTypeInfo, MySqlValueRef};
use crate::types::Type;

/// Booleans are `TINYINT` values 0 and 1; any integer decodes, zero as false.
impl Type<MySql> for bool {
    fn type_info() -> MySqlTypeInfo {
        MySqlTypeInfo::binary(ColumnType::Tiny)
    }

    fn compatible(ty: &MySqlTypeInfo) -> bool {
        ty.is_integer() || ty.r#type() == ColumnType::Bit
    }
}

impl Encode<'_, MySql> for bool {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        buf.push(u8::from(*self));
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        1
    }
}

impl Decode<'_, MySql> for bool {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        Ok(decode_integer(&value)? != 0)
    }
}
