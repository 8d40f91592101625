//! `DECIMAL` columns as `bigdecimal::BigDecimal` (feature `bigdecimal`) or
//! `rust_decimal::Decimal` (feature `rust_decimal`). Both protocols carry a
//! decimal as its text; arguments are sent as `NEWDECIMAL` text, so the
//! server reads the exact digits.

use crate::error::BoxDynError;
use crate::mysql::{ColumnType, MySqlArgumentBuffer, MySqlTypeInfo, MySqlValueRef};

pub(crate) fn type_info() -> MySqlTypeInfo {
    MySqlTypeInfo::binary(ColumnType::NewDecimal)
}

pub(crate) fn compatible(ty: &MySqlTypeInfo) -> bool {
    matches!(ty.r#type(), ColumnType::NewDecimal | ColumnType::Decimal)
}

/// The decimal's text, checked to be plain decimal notation:
/// `[-]digits[.digits]`.
pub(crate) fn decimal_text<'r>(value: &MySqlValueRef<'r>) -> Result<&'r str, BoxDynError> {
    let text = value.as_str()?;
    let digits = text.strip_prefix('-').unwrap_or(text);
    let (whole, fraction) = digits.split_once('.').unwrap_or((digits, ""));
    let all_digits = |part: &str| part.bytes().all(|b| b.is_ascii_digit());
    if whole.is_empty() || !all_digits(whole) || !all_digits(fraction) || digits.ends_with('.') {
        return Err(format!("invalid DECIMAL text {text:?}").into());
    }
    Ok(text)
}

pub(crate) fn encode_text(buf: &mut MySqlArgumentBuffer, text: &str) {
    buf.put_str_lenenc(text);
}

#[cfg(feature = "bigdecimal")]
mod big {
    use std::str::FromStr;

    use bigdecimal::BigDecimal;

    use super::*;
    use crate::decode::Decode;
    use crate::encode::{Encode, IsNull};
    use crate::mysql::MySql;
    use crate::types::Type;

    impl Type<MySql> for BigDecimal {
        fn type_info() -> MySqlTypeInfo {
            type_info()
        }

        fn compatible(ty: &MySqlTypeInfo) -> bool {
            compatible(ty)
        }
    }

    /// Sent in plain notation, every digit kept. A value with more than 65
    /// digits before the point (more than any DECIMAL holds) or more than
    /// 1000 after it is refused, so that no exponent can blow up the text.
    impl Encode<'_, MySql> for BigDecimal {
        fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
            let (_, scale) = self.as_bigint_and_exponent();
            let whole_digits = self.digits() as i128 - i128::from(scale);
            if whole_digits > 65 {
                return Err(format!(
                    "{self} has more than 65 digits before the point, more than a DECIMAL holds"
                )
                .into());
            }
            if scale > 1000 {
                return Err(format!("{self} has more than 1000 digits after the point").into());
            }
            encode_text(buf, &self.to_plain_string());
            Ok(IsNull::No)
        }

        fn size_hint(&self) -> usize {
            // Digits, sign and point, with their length byte.
            self.digits() as usize + 3
        }
    }

    impl Decode<'_, MySql> for BigDecimal {
        fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
            Ok(BigDecimal::from_str(decimal_text(&value)?)?)
        }
    }
}

#[cfg(feature = "rust_decimal")]
mod rust {
    use rust_decimal::Decimal;

    use super::*;
    use crate::decode::Decode;
    use crate::encode::{Encode, IsNull};
    use crate::mysql::MySql;
    use crate::types::Type;

    impl Type<MySql> for Decimal {
        fn type_info() -> MySqlTypeInfo {
            type_info()
        }

        fn compatible(ty: &MySqlTypeInfo) -> bool {
            compatible(ty)
        }
    }

    impl Encode<'_, MySql> for Decimal {
        fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
            encode_text(buf, &self.to_string());
            Ok(IsNull::No)
        }

        fn size_hint(&self) -> usize {
            32
        }
    }

    /// Exact: a value with more digits than a `Decimal` holds (28 after the
    /// point, 96 bits in all) is an error, not rounded. Zeros at the end of
    /// the fraction count only as far as the scale allows.
    impl Decode<'_, MySql> for Decimal {
        fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
            let text = decimal_text(&value)?;
            let scale = text.split_once('.').map_or(0, |(_, f)| f.len() as u32);
            let trimmed = match text.split_once('.') {
                Some(_) => text.trim_end_matches('0').trim_end_matches('.'),
                None => text,
            };
            let mut decimal = Decimal::from_str_exact(trimmed).map_err(|e| {
                format!("DECIMAL value {text} does not fit `rust_decimal::Decimal`: {e}")
            })?;
            let kept = scale.min(Decimal::MAX_SCALE);
            if kept > decimal.scale() {
                decimal.rescale(kept);
            }
            Ok(decimal)
        }
    }
}

#[cfg(test)]
#[allow(clippy::type_complexity)]
mod tests {
    use crate::mysql::types::testing::{decode, encode, round_trip};
    use crate::mysql::ColumnType as C;

    /// DECIMAL(65,30) at both ends, and its smallest step.
    const MAX: &str = "99999999999999999999999999999999999.999999999999999999999999999999";
    const MIN: &str = "-99999999999999999999999999999999999.999999999999999999999999999999";
    const STEP: &str = "0.000000000000000000000000000001";

    #[cfg(feature = "bigdecimal")]
    #[test]
    fn big_decimals_keep_every_digit_both_ways() {
        use bigdecimal::BigDecimal;

        for text in [MAX, MIN, STEP, "-0.000", "0", "12345.678900"] {
            for binary in [false, true] {
                let got = decode::<BigDecimal>(C::NewDecimal, binary, Some(text.as_bytes()));
                assert_eq!(
                    got,
                    Ok(format!("{:?}", text.parse::<BigDecimal>().unwrap())),
                    "{text}"
                );
            }
            let value: BigDecimal = text.parse().unwrap();
            let (code, bytes) = encode(value.clone()).unwrap();
            assert_eq!(code, C::NewDecimal);
            assert_eq!(bytes[1..], *value.to_plain_string().as_bytes(), "{text}");
            assert_eq!(round_trip(value.clone()), Ok(format!("{value:?}")));
        }
        // Exponents are written out.
        let (_, bytes) = encode("1.5E+3".parse::<BigDecimal>().unwrap()).unwrap();
        assert_eq!(bytes, b"\x041500");
        let too_wide: BigDecimal = "1E+65".parse().unwrap();
        assert_eq!(
            encode(too_wide).unwrap_err(),
            "1e+65 has more than 65 digits before the point, more than a DECIMAL holds"
        );
        assert_eq!(
            decode::<BigDecimal>(C::NewDecimal, false, Some(b"1e5")),
            Err("invalid DECIMAL text \"1e5\"".into())
        );
    }

    #[cfg(feature = "rust_decimal")]
    #[test]
    fn rust_decimals_are_exact_or_an_error() {
        use rust_decimal::Decimal;

        let cases: [(&str, Result<&str, String>); 7] = [
            ("12345.678900", Ok("12345.678900")),
            ("-0.00", Ok("0.00")),
            (
                "79228162514264337593543950335",
                Ok("79228162514264337593543950335"),
            ),
            // Zeros past the 28 places a Decimal has are not digits lost.
            (
                "1.500000000000000000000000000000",
                Ok("1.5000000000000000000000000000"),
            ),
            (
                STEP,
                Err(format!("DECIMAL value {STEP} does not fit `rust_decimal::Decimal`: Number has a high precision that can not be represented.")),
            ),
            (
                MAX,
                Err(format!("DECIMAL value {MAX} does not fit `rust_decimal::Decimal`: Invalid decimal: overflow from too many digits")),
            ),
            ("12.", Err("invalid DECIMAL text \"12.\"".into())),
        ];
        for (text, want) in cases {
            for binary in [false, true] {
                let got = decode::<Decimal>(C::NewDecimal, binary, Some(text.as_bytes()));
                assert_eq!(got, want.clone().map(str::to_owned), "{text}");
            }
        }
        let value: Decimal = "-12345.678900".parse().unwrap();
        assert_eq!(
            encode(value),
            Ok((C::NewDecimal, b"\x0d-12345.678900".to_vec()))
        );
        assert_eq!(round_trip(value), Ok(format!("{value:?}")));
    }
}
