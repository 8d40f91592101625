use crate::decode::Decode;
use crate::encode::{Encode, IsNull};
use crate::error::BoxDynError;
use crate::mysql::{MySql, MySqlArgumentBuffer, MySqlTypeInfo, MySqlValueRef};
use crate::types::Type;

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

impl Decode<'_, MySql> for String {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        value.as_str().map(str::to_owned)
    }
}
