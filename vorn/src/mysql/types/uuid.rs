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

#[cfg(test)]
#[allow(clippy::type_complexity)]
mod tests {
    use uuid::Uuid;

    use crate::mysql::types::testing::{decode, encode, round_trip};
    use crate::mysql::ColumnType as C;
    use crate::types::uuid::Hyphenated;

    const ID: Uuid = Uuid::from_u128(0x67e5504410b1426f9247bb680e5fe0c8);
    const TEXT: &str = "67e55044-10b1-426f-9247-bb680e5fe0c8";

    #[test]
    fn uuids_are_bytes_and_hyphenated_uuids_text_and_both_read_either() {
        assert_eq!(
            encode(ID),
            Ok((C::Blob, [&[16][..], ID.as_bytes()].concat()))
        );
        assert_eq!(
            encode(Hyphenated(ID)),
            Ok((C::VarString, [&[36][..], TEXT.as_bytes()].concat()))
        );
        assert_eq!(round_trip(ID), Ok(format!("{ID:?}")));
        assert_eq!(
            round_trip(Hyphenated(ID)),
            Ok(format!("{:?}", Hyphenated(ID)))
        );
        for binary in [false, true] {
            let upper = TEXT.to_uppercase();
            for (bytes, r#type) in [
                (&ID.as_bytes()[..], C::String),
                (TEXT.as_bytes(), C::String),
                (upper.as_bytes(), C::VarString),
            ] {
                assert_eq!(
                    decode::<Uuid>(r#type, binary, Some(bytes)),
                    Ok(format!("{ID:?}"))
                );
                assert_eq!(
                    decode::<Hyphenated>(r#type, binary, Some(bytes)),
                    Ok(format!("{:?}", Hyphenated(ID)))
                );
            }
        }
        assert_eq!(
            decode::<Uuid>(C::String, false, Some(b"67e55044")),
            Err(
                "a UUID is 16 bytes or 36 characters of hyphenated text, not 8 bytes \"67e55044\""
                    .into()
            )
        );
        assert_eq!(
            decode::<Hyphenated>(C::String, false, Some(&[b'x'; 36])),
            Err(format!(
                "a UUID is 16 bytes or 36 characters of hyphenated text, not 36 bytes {:?}",
                "x".repeat(36)
            ))
        );
        assert_eq!(Hyphenated(ID).to_string(), TEXT);
    }
}
