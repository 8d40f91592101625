use super::str::lenenc_size;
use crate::decode::Decode;
use crate::encode::{Encode, IsNull};
use crate::error::BoxDynError;
use crate::mysql::{ColumnType, MySql, MySqlArgumentBuffer, MySqlTypeInfo, MySqlValueRef};
use crate::types::Type;

impl Type<MySql> for [u8] {
    fn type_info() -> MySqlTypeInfo {
        MySqlTypeInfo::binary(ColumnType::Blob)
    }

    fn compatible(ty: &MySqlTypeInfo) -> bool {
        ty.is_bytes()
    }
}

impl Type<MySql> for Vec<u8> {
    fn type_info() -> MySqlTypeInfo {
        <[u8] as Type<MySql>>::type_info()
    }

    fn compatible(ty: &MySqlTypeInfo) -> bool {
        <[u8] as Type<MySql>>::compatible(ty)
    }
}

impl Encode<'_, MySql> for [u8] {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        buf.put_bytes_lenenc(self);
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        lenenc_size(self.len()) + self.len()
    }
}

impl Encode<'_, MySql> for Vec<u8> {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        <[u8] as Encode<MySql>>::encode_by_ref(self, buf)
    }

    fn size_hint(&self) -> usize {
        <[u8] as Encode<MySql>>::size_hint(self)
    }
}

impl<'r> Decode<'r, MySql> for &'r [u8] {
    fn decode(value: MySqlValueRef<'r>) -> Result<Self, BoxDynError> {
        value.as_bytes()
    }
}

impl Decode<'_, MySql> for Vec<u8> {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        value.as_bytes().map(<[u8]>::to_vec)
    }
}

impl<const N: usize> Type<MySql> for [u8; N] {
    fn type_info() -> MySqlTypeInfo {
        <[u8] as Type<MySql>>::type_info()
    }

    fn compatible(ty: &MySqlTypeInfo) -> bool {
        <[u8] as Type<MySql>>::compatible(ty)
    }
}

impl<const N: usize> Encode<'_, MySql> for [u8; N] {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        <[u8] as Encode<MySql>>::encode_by_ref(self, buf)
    }

    fn size_hint(&self) -> usize {
        <[u8] as Encode<MySql>>::size_hint(self)
    }
}
