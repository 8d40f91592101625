use std::str::from_utf8;

use crate::decode::Decode;
use crate::encode::{Encode, IsNull};
use crate::error::BoxDynError;
use crate::mysql::{
    ColumnType, MySql, MySqlArgumentBuffer, MySqlTypeInfo, MySqlValueFormat, MySqlValueRef,
};
use crate::types::Type;

/// The integer in a value of any integer type, `YEAR` or `BIT`, in either
/// format. Values of other types are read as decimal text.
pub(crate) fn decode_integer(value: &MySqlValueRef<'_>) -> Result<i128, BoxDynError> {
    let bytes = value.as_bytes()?;
    let ty = value.type_info();
    if ty.r#type() == ColumnType::Bit {
        // BIT values are big-endian bytes in both formats.
        if bytes.len() > 8 {
            return Err(
                format!("a BIT value of {} bytes does not fit 64 bits", bytes.len()).into(),
            );
        }
        return Ok(bytes
            .iter()
            .fold(0u64, |n, b| (n << 8) | u64::from(*b))
            .into());
    }
    let binary_integer = ty.is_integer() || ty.r#type() == ColumnType::Year;
    if value.format() == MySqlValueFormat::Binary && binary_integer {
        return decode_binary_integer(bytes, ty.is_unsigned());
    }
    let text = from_utf8(bytes)?;
    text.parse::<i128>()
        .map_err(|_| format!("invalid integer text {text:?} of SQL type {ty}").into())
}

/// A little-endian integer of 1, 2, 4 or 8 bytes.
fn decode_binary_integer(bytes: &[u8], unsigned: bool) -> Result<i128, BoxDynError> {
    let n = match (bytes, unsigned) {
        (&[a], false) => i8::from_le_bytes([a]).into(),
        (&[a], true) => a.into(),
        (&[a, b], false) => i16::from_le_bytes([a, b]).into(),
        (&[a, b], true) => u16::from_le_bytes([a, b]).into(),
        (&[a, b, c, d], false) => i32::from_le_bytes([a, b, c, d]).into(),
        (&[a, b, c, d], true) => u32::from_le_bytes([a, b, c, d]).into(),
        (&[_, _, _, _, _, _, _, _], false) => i64::from_le_bytes(bytes.try_into()?).into(),
        (&[_, _, _, _, _, _, _, _], true) => u64::from_le_bytes(bytes.try_into()?).into(),
        _ => {
            return Err(format!("invalid length {} of a binary integer value", bytes.len()).into())
        }
    };
    Ok(n)
}

fn fit<T: TryFrom<i128>>(n: i128) -> Result<T, BoxDynError> {
    T::try_from(n).map_err(|_| {
        format!(
            "value {n} is out of range for `{}`",
            std::any::type_name::<T>()
        )
        .into()
    })
}

macro_rules! impl_int {
    ($($T:ty => $ty:expr, $unsigned:literal;)*) => {$(
        impl Type<MySql> for $T {
            fn type_info() -> MySqlTypeInfo {
                if $unsigned { MySqlTypeInfo::unsigned($ty) } else { MySqlTypeInfo::binary($ty) }
            }

            fn compatible(ty: &MySqlTypeInfo) -> bool {
                if $unsigned {
                    (ty.is_integer() || matches!(ty.r#type(), ColumnType::Year | ColumnType::Bit))
                        && ty.is_unsigned()
                } else {
                    ty.is_integer() && !ty.is_unsigned()
                }
            }
        }

        impl Encode<'_, MySql> for $T {
            fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
                buf.extend_from_slice(&self.to_le_bytes());
                Ok(IsNull::No)
            }

            fn size_hint(&self) -> usize {
                std::mem::size_of::<$T>()
            }
        }

        impl Decode<'_, MySql> for $T {
            fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
                fit(decode_integer(&value)?)
            }
        }
    )*};
}

impl_int! {
    i8 => ColumnType::Tiny, false;
    i16 => ColumnType::Short, false;
    i32 => ColumnType::Long, false;
    i64 => ColumnType::LongLong, false;
    u8 => ColumnType::Tiny, true;
    u16 => ColumnType::Short, true;
    u32 => ColumnType::Long, true;
    u64 => ColumnType::LongLong, true;
}
