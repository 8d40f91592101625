//! The wire forms of `DATE`, `DATETIME`, `TIMESTAMP` and `TIME`, shared by
//! every date and time host type, and the host types that need no optional
//! feature: [`MySqlDateTime`], [`MySqlTime`] and `std::time::Duration`.
//!
//! Binary protocol: a date is 0, 4, 7 or 11 bytes (year as two little-endian
//! bytes, month, day; then hour, minute, second; then microseconds as four
//! bytes), a time 0, 8 or 12 bytes (sign, days as four bytes, hour, minute,
//! second; then microseconds). Text protocol: `YYYY-MM-DD[ HH:MM:SS[.f]]`
//! and `[-]H:MM:SS[.f]`, up to six digits of fraction.

use std::str::from_utf8;
use std::time::Duration;

use crate::decode::Decode;
use crate::encode::{Encode, IsNull};
use crate::error::BoxDynError;
use crate::mysql::{
    ColumnType, MySql, MySqlArgumentBuffer, MySqlTypeInfo, MySqlValueFormat, MySqlValueRef,
};
use crate::types::{MySqlDateTime, MySqlTime, Type};

/// The largest `TIME` a server holds: 838:59:59.999999.
const TIME_MAX_MICROS: i128 = (838 * 3600 + 59 * 60 + 59) * 1_000_000 + 999_999;

pub(crate) fn is_date_code(ty: &MySqlTypeInfo) -> bool {
    matches!(
        ty.r#type(),
        ColumnType::Date | ColumnType::Datetime | ColumnType::Timestamp
    )
}

/// A date-and-time code (`DATETIME` or `TIMESTAMP`).
#[cfg(any(feature = "time", feature = "chrono"))]
pub(crate) fn is_datetime_code(ty: &MySqlTypeInfo) -> bool {
    matches!(ty.r#type(), ColumnType::Datetime | ColumnType::Timestamp)
}

/// The value of a `DATE`, `DATETIME` or `TIMESTAMP` column in either format.
pub(crate) fn decode_datetime(value: &MySqlValueRef<'_>) -> Result<MySqlDateTime, BoxDynError> {
    let bytes = value.as_bytes()?;
    match value.format() {
        MySqlValueFormat::Binary => decode_binary_datetime(bytes),
        MySqlValueFormat::Text => parse_datetime(from_utf8(bytes)?),
    }
}

fn decode_binary_datetime(bytes: &[u8]) -> Result<MySqlDateTime, BoxDynError> {
    let mut value = MySqlDateTime::default();
    match bytes.len() {
        0 => {}
        4 | 7 | 11 => {
            value.year = u16::from_le_bytes([bytes[0], bytes[1]]);
            value.month = bytes[2];
            value.day = bytes[3];
            if bytes.len() >= 7 {
                value.hour = bytes[4];
                value.minute = bytes[5];
                value.second = bytes[6];
            }
            if bytes.len() == 11 {
                value.microsecond = u32::from_le_bytes([bytes[7], bytes[8], bytes[9], bytes[10]]);
            }
        }
        len => return Err(format!("invalid length {len} of a binary date value").into()),
    }
    if value.month > 12
        || value.day > 31
        || value.hour > 23
        || value.minute > 59
        || value.second > 59
        || value.microsecond > 999_999
    {
        return Err(format!("invalid binary date value {value}").into());
    }
    Ok(value)
}

/// Reads `YYYY-MM-DD`, then optionally ` HH:MM:SS` and a fraction.
fn parse_datetime(text: &str) -> Result<MySqlDateTime, BoxDynError> {
    let invalid = || -> BoxDynError { format!("invalid date text {text:?}").into() };
    let b = text.as_bytes();
    let digits = |range: std::ops::Range<usize>| -> Option<u32> { parse_digits(b.get(range)?) };
    if b.len() < 10 || b[4] != b'-' || b[7] != b'-' {
        return Err(invalid());
    }
    let mut value = MySqlDateTime::date(
        digits(0..4).ok_or_else(invalid)? as u16,
        digits(5..7).ok_or_else(invalid)? as u8,
        digits(8..10).ok_or_else(invalid)? as u8,
    );
    if b.len() > 10 {
        if b.len() < 19 || b[10] != b' ' || b[13] != b':' || b[16] != b':' {
            return Err(invalid());
        }
        value.hour = digits(11..13).ok_or_else(invalid)? as u8;
        value.minute = digits(14..16).ok_or_else(invalid)? as u8;
        value.second = digits(17..19).ok_or_else(invalid)? as u8;
        value.microsecond = parse_fraction(&b[19..]).ok_or_else(invalid)?;
    }
    if value.month > 12
        || value.day > 31
        || value.hour > 23
        || value.minute > 59
        || value.second > 59
    {
        return Err(invalid());
    }
    Ok(value)
}

/// ASCII digits only, at most nine of them.
fn parse_digits(bytes: &[u8]) -> Option<u32> {
    if bytes.is_empty() || bytes.len() > 9 || !bytes.iter().all(u8::is_ascii_digit) {
        return None;
    }
    Some(bytes.iter().fold(0, |n, d| n * 10 + u32::from(d - b'0')))
}

/// Nothing, or `.` and one to six digits: the microseconds.
fn parse_fraction(bytes: &[u8]) -> Option<u32> {
    match bytes {
        [] => Some(0),
        [b'.', digits @ ..] if (1..=6).contains(&digits.len()) => {
            Some(parse_digits(digits)? * 10u32.pow(6 - digits.len() as u32))
        }
        _ => None,
    }
}

/// The value of a `TIME` column in either format.
pub(crate) fn decode_time(value: &MySqlValueRef<'_>) -> Result<MySqlTime, BoxDynError> {
    let bytes = value.as_bytes()?;
    match value.format() {
        MySqlValueFormat::Binary => decode_binary_time(bytes),
        MySqlValueFormat::Text => parse_time(from_utf8(bytes)?),
    }
}

fn decode_binary_time(bytes: &[u8]) -> Result<MySqlTime, BoxDynError> {
    match bytes.len() {
        0 => Ok(MySqlTime::default()),
        8 | 12 => {
            let negative = match bytes[0] {
                0 => false,
                1 => true,
                sign => {
                    return Err(format!("invalid sign byte {sign} of a binary TIME value").into())
                }
            };
            let days = u32::from_le_bytes([bytes[1], bytes[2], bytes[3], bytes[4]]);
            let micros = match bytes.len() {
                12 => u32::from_le_bytes([bytes[8], bytes[9], bytes[10], bytes[11]]),
                _ => 0,
            };
            MySqlTime::new(negative, days, bytes[5], bytes[6], bytes[7], micros)
        }
        len => Err(format!("invalid length {len} of a binary TIME value").into()),
    }
}

/// Reads `[-]H:MM:SS[.f]` with any number of hours.
fn parse_time(text: &str) -> Result<MySqlTime, BoxDynError> {
    let invalid = || -> BoxDynError { format!("invalid TIME text {text:?}").into() };
    let (negative, rest) = match text.strip_prefix('-') {
        Some(rest) => (true, rest),
        None => (false, text),
    };
    let b = rest.as_bytes();
    let colon = b.iter().position(|&c| c == b':').ok_or_else(invalid)?;
    if b.len() < colon + 6 || b[colon + 3] != b':' {
        return Err(invalid());
    }
    let hours = parse_digits(&b[..colon]).ok_or_else(invalid)?;
    let minutes = parse_digits(&b[colon + 1..colon + 3]).ok_or_else(invalid)?;
    let seconds = parse_digits(&b[colon + 4..colon + 6]).ok_or_else(invalid)?;
    let micros = parse_fraction(&b[colon + 6..]).ok_or_else(invalid)?;
    if minutes > 59 || seconds > 59 {
        return Err(invalid());
    }
    MySqlTime::new(
        negative,
        hours / 24,
        (hours % 24) as u8,
        minutes as u8,
        seconds as u8,
        micros,
    )
}

/// Appends a date in its binary form, as short as its value allows.
pub(crate) fn encode_datetime(buf: &mut MySqlArgumentBuffer, value: &MySqlDateTime) {
    if *value == MySqlDateTime::default() {
        buf.push(0);
        return;
    }
    let len = if value.microsecond != 0 {
        11
    } else if !value.is_midnight() {
        7
    } else {
        4
    };
    buf.push(len);
    buf.extend_from_slice(&value.year.to_le_bytes());
    buf.extend_from_slice(&[value.month, value.day]);
    if len >= 7 {
        buf.extend_from_slice(&[value.hour, value.minute, value.second]);
    }
    if len == 11 {
        buf.extend_from_slice(&value.microsecond.to_le_bytes());
    }
}

/// Appends a time in its binary form; times beyond a server's range
/// (±838:59:59.999999) are refused rather than clamped by the server.
pub(crate) fn encode_time(
    buf: &mut MySqlArgumentBuffer,
    value: &MySqlTime,
) -> Result<(), BoxDynError> {
    if value.micros().abs() > TIME_MAX_MICROS {
        return Err(format!(
            "TIME value {value} is outside the range -838:59:59.999999 to 838:59:59.999999"
        )
        .into());
    }
    if value.micros() == 0 {
        buf.push(0);
        return Ok(());
    }
    let len = if value.microseconds() != 0 { 12 } else { 8 };
    buf.push(len);
    buf.push(u8::from(value.is_negative()));
    buf.extend_from_slice(&value.days().to_le_bytes());
    buf.extend_from_slice(&[value.hours(), value.minutes(), value.seconds()]);
    if len == 12 {
        buf.extend_from_slice(&value.microseconds().to_le_bytes());
    }
    Ok(())
}

/// A time of `micros` microseconds, or the error that it is out of range.
pub(crate) fn time_from_micros(micros: i128) -> Result<MySqlTime, BoxDynError> {
    MySqlTime::from_micros(micros).ok_or_else(|| {
        format!(
            "TIME value of {micros} microseconds is outside the range -838:59:59.999999 to 838:59:59.999999"
        )
        .into()
    })
}

/// `"name"`, or `the column` when the value does not know its column.
fn column_of(value: &MySqlValueRef<'_>) -> String {
    match value.column_name() {
        Some(name) => format!("column {name:?}"),
        None => "the column".to_owned(),
    }
}

/// The decoded date, or, for the zero date, the error that names the column
/// and the ways to read it.
#[cfg(any(feature = "time", feature = "chrono"))]
pub(crate) fn nonzero_date(
    value: &MySqlValueRef<'_>,
    rust_type: &str,
) -> Result<MySqlDateTime, BoxDynError> {
    let date = decode_datetime(value)?;
    if !date.is_zero() {
        return Ok(date);
    }
    let zero = if value.type_info().r#type() == ColumnType::Date {
        "0000-00-00"
    } else {
        "0000-00-00 00:00:00"
    };
    let name = value.column_name().unwrap_or("column");
    Err(format!(
        "{} holds the zero date {zero}, which is not a `{rust_type}`; select `NULLIF({name}, '{zero}')` \
         and decode it as `Option<{rust_type}>`, or decode it as `vorn::types::MySqlDateTime`",
        column_of(value)
    )
    .into())
}

/// The error for a date that the calendar type refuses (a zero month or day,
/// the 31st of a short month).
#[cfg(any(feature = "time", feature = "chrono"))]
pub(crate) fn invalid_date(
    value: &MySqlValueRef<'_>,
    date: &MySqlDateTime,
    rust_type: &str,
) -> BoxDynError {
    format!(
        "{} holds {date}, which is not a valid `{rust_type}`; decode it as `vorn::types::MySqlDateTime`",
        column_of(value)
    )
    .into()
}

/// The time of day of a `TIME` value, or the error that it is negative or a
/// day or longer.
#[cfg(any(feature = "time", feature = "chrono"))]
pub(crate) fn time_of_day(
    value: &MySqlValueRef<'_>,
    rust_type: &str,
) -> Result<MySqlTime, BoxDynError> {
    let time = decode_time(value)?;
    if time.is_negative() || time.days() > 0 {
        return Err(format!(
            "{} holds the TIME {time}, which is not a time of day and so not a `{rust_type}`; decode it as \
             `vorn::types::MySqlTime` or as a duration",
            column_of(value)
        )
        .into());
    }
    Ok(time)
}

/// The year of a calendar date as MySQL holds it (0 to 9999); `date` is
/// how the error shows the value.
#[cfg(any(feature = "time", feature = "chrono"))]
pub(crate) fn mysql_year(year: i32, date: &dyn std::fmt::Display) -> Result<u16, BoxDynError> {
    u16::try_from(year)
        .ok()
        .filter(|year| *year <= 9999)
        .ok_or_else(|| {
            format!("the year of {date} is outside 0000 to 9999, the years MySQL holds").into()
        })
}

/// `Type` for a calendar host type: bound as the type `code`, decoding the
/// column types that `compatible` accepts.
#[cfg(any(feature = "time", feature = "chrono"))]
macro_rules! impl_date_time_type {
    ($T:ty, $code:ident, $compatible:expr) => {
        impl $crate::types::Type<$crate::mysql::MySql> for $T {
            fn type_info() -> $crate::mysql::MySqlTypeInfo {
                $crate::mysql::MySqlTypeInfo::binary($crate::mysql::ColumnType::$code)
            }

            fn compatible(ty: &$crate::mysql::MySqlTypeInfo) -> bool {
                let compatible: fn(&$crate::mysql::MySqlTypeInfo) -> bool = $compatible;
                compatible(ty)
            }
        }
    };
}
#[cfg(any(feature = "time", feature = "chrono"))]
pub(crate) use impl_date_time_type;

impl Type<MySql> for MySqlDateTime {
    fn type_info() -> MySqlTypeInfo {
        MySqlTypeInfo::binary(ColumnType::Datetime)
    }

    fn compatible(ty: &MySqlTypeInfo) -> bool {
        is_date_code(ty)
    }
}

impl Encode<'_, MySql> for MySqlDateTime {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        encode_datetime(buf, self);
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        12
    }
}

impl Decode<'_, MySql> for MySqlDateTime {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        decode_datetime(&value)
    }
}

impl Type<MySql> for MySqlTime {
    fn type_info() -> MySqlTypeInfo {
        MySqlTypeInfo::binary(ColumnType::Time)
    }

    fn compatible(ty: &MySqlTypeInfo) -> bool {
        ty.r#type() == ColumnType::Time
    }
}

impl Encode<'_, MySql> for MySqlTime {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        encode_time(buf, self)?;
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        13
    }
}

impl Decode<'_, MySql> for MySqlTime {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        decode_time(&value)
    }
}

/// A non-negative `TIME`, to the microsecond.
impl Type<MySql> for Duration {
    fn type_info() -> MySqlTypeInfo {
        <MySqlTime as Type<MySql>>::type_info()
    }

    fn compatible(ty: &MySqlTypeInfo) -> bool {
        <MySqlTime as Type<MySql>>::compatible(ty)
    }
}

/// Nanoseconds below a microsecond are dropped.
impl Encode<'_, MySql> for Duration {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        encode_time(buf, &time_from_micros(self.as_micros() as i128)?)?;
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        13
    }
}

impl Decode<'_, MySql> for Duration {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        let time = decode_time(&value)?;
        if time.is_negative() {
            return Err(format!(
                "{} holds the negative TIME {time}, which is not a `std::time::Duration`; decode it as \
                 `vorn::types::MySqlTime`",
                column_of(&value)
            )
            .into());
        }
        let micros = time.micros() as u64;
        Ok(Duration::from_micros(micros))
    }
}

#[cfg(test)]
#[allow(clippy::type_complexity)]
mod tests {
    use std::time::Duration;

    use crate::mysql::types::testing::{decode, encode, round_trip};
    use crate::mysql::ColumnType as C;
    use crate::types::{MySqlDateTime, MySqlTime};

    fn ok(text: &str) -> Result<String, String> {
        Ok(text.to_owned())
    }

    fn err(text: &str) -> Result<String, String> {
        Err(text.to_owned())
    }

    fn time(negative: bool, days: u32, h: u8, m: u8, s: u8, us: u32) -> MySqlTime {
        MySqlTime::new(negative, days, h, m, s, us).unwrap()
    }

    #[test]
    fn dates_decode_from_both_formats_to_the_microsecond() {
        let dt = |y, mo, d, h, mi, s, us| MySqlDateTime {
            year: y,
            month: mo,
            day: d,
            hour: h,
            minute: mi,
            second: s,
            microsecond: us,
        };
        let show = |v: MySqlDateTime| Ok(format!("{v:?}"));
        let max = dt(9999, 12, 31, 23, 59, 59, 999_999);
        let cases: [(&str, Result<String, String>, Result<String, String>); 15] = [
            (
                "text DATE",
                decode::<MySqlDateTime>(C::Date, false, Some(b"0001-01-01")),
                show(MySqlDateTime::date(1, 1, 1)),
            ),
            (
                "text DATETIME(6) max",
                decode::<MySqlDateTime>(C::Datetime, false, Some(b"9999-12-31 23:59:59.999999")),
                show(max),
            ),
            (
                "text DATETIME(3)",
                decode::<MySqlDateTime>(C::Datetime, false, Some(b"2024-02-29 10:20:30.5")),
                show(dt(2024, 2, 29, 10, 20, 30, 500_000)),
            ),
            (
                "text zero date",
                decode::<MySqlDateTime>(C::Timestamp, false, Some(b"0000-00-00 00:00:00")),
                show(MySqlDateTime::default()),
            ),
            (
                "binary DATE",
                decode::<MySqlDateTime>(C::Date, true, Some(&[0x0F, 0x27, 12, 31])),
                show(MySqlDateTime::date(9999, 12, 31)),
            ),
            (
                "binary DATETIME",
                decode::<MySqlDateTime>(C::Datetime, true, Some(&[0xB2, 0x07, 1, 1, 0, 0, 1])),
                show(dt(1970, 1, 1, 0, 0, 1, 0)),
            ),
            (
                "binary DATETIME(6) max",
                decode::<MySqlDateTime>(
                    C::Datetime,
                    true,
                    Some(&[0x0F, 0x27, 12, 31, 23, 59, 59, 0x3F, 0x42, 0x0F, 0x00]),
                ),
                show(max),
            ),
            (
                "binary zero date",
                decode::<MySqlDateTime>(C::Date, true, Some(&[])),
                show(MySqlDateTime::default()),
            ),
            (
                "binary of a bad length",
                decode::<MySqlDateTime>(C::Date, true, Some(&[1, 2, 3])),
                err("invalid length 3 of a binary date value"),
            ),
            (
                "binary month 13",
                decode::<MySqlDateTime>(C::Date, true, Some(&[1, 0, 13, 1])),
                err("invalid binary date value 0001-13-01 00:00:00"),
            ),
            (
                "text with seven digits of fraction",
                decode::<MySqlDateTime>(C::Datetime, false, Some(b"2024-01-01 00:00:00.1234567")),
                err("invalid date text \"2024-01-01 00:00:00.1234567\""),
            ),
            (
                "text hour 24",
                decode::<MySqlDateTime>(C::Datetime, false, Some(b"2024-01-01 24:00:00")),
                err("invalid date text \"2024-01-01 24:00:00\""),
            ),
            (
                "text not a date",
                decode::<MySqlDateTime>(C::Date, false, Some(b"2024/01/01")),
                err("invalid date text \"2024/01/01\""),
            ),
            (
                "not a date column",
                decode::<MySqlDateTime>(C::Time, false, Some(b"10:00:00")),
                err("mismatched types; Rust type `vorn::types::mysql_time::MySqlDateTime` (as SQL type `DATETIME`) is not compatible with SQL type `TIME`"),
            ),
            (
                "NULL in an Option",
                decode::<Option<MySqlDateTime>>(C::Date, true, None),
                ok("None"),
            ),
        ];
        for (name, got, want) in cases {
            assert_eq!(got, want, "{name}");
        }
    }

    #[test]
    fn times_decode_negative_and_past_a_day_from_both_formats() {
        let cases: [(&str, Result<String, String>, Result<&str, &str>); 13] = [
            (
                "text -838:59:59",
                decode::<MySqlTime>(C::Time, false, Some(b"-838:59:59")).map(|_| {
                    MySqlTime::new(true, 34, 22, 59, 59, 0).unwrap().to_string()
                }),
                Ok("-838:59:59"),
            ),
            (
                "text 838:59:59.999999",
                decode::<MySqlTime>(C::Time, false, Some(b"838:59:59.999999")),
                Ok("MySqlTime { negative: false, days: 34, hours: 22, minutes: 59, seconds: 59, microseconds: 999999 }"),
            ),
            (
                "text -00:00:01.5",
                decode::<MySqlTime>(C::Time, false, Some(b"-00:00:01.5")),
                Ok("MySqlTime { negative: true, days: 0, hours: 0, minutes: 0, seconds: 1, microseconds: 500000 }"),
            ),
            (
                "binary -838:59:59",
                decode::<MySqlTime>(C::Time, true, Some(&[1, 34, 0, 0, 0, 22, 59, 59])),
                Ok("MySqlTime { negative: true, days: 34, hours: 22, minutes: 59, seconds: 59, microseconds: 0 }"),
            ),
            (
                "binary with microseconds",
                decode::<MySqlTime>(C::Time, true, Some(&[0, 0, 0, 0, 0, 1, 2, 3, 0x3F, 0x42, 0x0F, 0])),
                Ok("MySqlTime { negative: false, days: 0, hours: 1, minutes: 2, seconds: 3, microseconds: 999999 }"),
            ),
            (
                "binary zero",
                decode::<MySqlTime>(C::Time, true, Some(&[])),
                Ok("MySqlTime { negative: false, days: 0, hours: 0, minutes: 0, seconds: 0, microseconds: 0 }"),
            ),
            (
                "binary hour 24",
                decode::<MySqlTime>(C::Time, true, Some(&[0, 0, 0, 0, 0, 24, 0, 0])),
                Err("invalid TIME parts: 0 days 24:00:00.000000"),
            ),
            (
                "binary sign 2",
                decode::<MySqlTime>(C::Time, true, Some(&[2, 0, 0, 0, 0, 0, 0, 0])),
                Err("invalid sign byte 2 of a binary TIME value"),
            ),
            (
                "text minute 60",
                decode::<MySqlTime>(C::Time, false, Some(b"10:60:00")),
                Err("invalid TIME text \"10:60:00\""),
            ),
            (
                "Duration of 838 hours",
                decode::<Duration>(C::Time, false, Some(b"838:59:59.000001")),
                Ok("3020399.000001s"),
            ),
            (
                "Duration from binary",
                decode::<Duration>(C::Time, true, Some(&[0, 1, 0, 0, 0, 0, 0, 1])),
                Ok("86401s"),
            ),
            (
                "negative Duration",
                decode::<Duration>(C::Time, false, Some(b"-01:00:00")),
                Err("column \"c\" holds the negative TIME -01:00:00, which is not a `std::time::Duration`; decode it as `vorn::types::MySqlTime`"),
            ),
            (
                "Duration from DATETIME",
                decode::<Duration>(C::Datetime, false, Some(b"2024-01-01 00:00:00")),
                Err("mismatched types; Rust type `core::time::Duration` (as SQL type `TIME`) is not compatible with SQL type `DATETIME`"),
            ),
        ];
        for (name, got, want) in cases {
            assert_eq!(
                got,
                want.map(str::to_owned).map_err(str::to_owned),
                "{name}"
            );
        }
    }

    #[test]
    fn dates_and_times_are_sent_in_their_shortest_binary_form() {
        let midnight = MySqlDateTime::date(2024, 2, 29);
        let seconds = MySqlDateTime {
            second: 7,
            ..midnight
        };
        let micros = MySqlDateTime {
            microsecond: 1,
            ..midnight
        };
        let cases: [(&str, Result<(C, Vec<u8>), String>, (C, Vec<u8>)); 8] = [
            (
                "date",
                encode(midnight),
                (C::Datetime, vec![4, 0xE8, 0x07, 2, 29]),
            ),
            (
                "seconds",
                encode(seconds),
                (C::Datetime, vec![7, 0xE8, 0x07, 2, 29, 0, 0, 7]),
            ),
            (
                "microseconds",
                encode(micros),
                (
                    C::Datetime,
                    vec![11, 0xE8, 0x07, 2, 29, 0, 0, 0, 1, 0, 0, 0],
                ),
            ),
            (
                "zero date",
                encode(MySqlDateTime::default()),
                (C::Datetime, vec![0]),
            ),
            (
                "negative time",
                encode(time(true, 34, 22, 59, 59, 0)),
                (C::Time, vec![8, 1, 34, 0, 0, 0, 22, 59, 59]),
            ),
            (
                "zero time",
                encode(MySqlTime::default()),
                (C::Time, vec![0]),
            ),
            (
                "Duration",
                encode(Duration::new(90_061, 1_999)),
                (C::Time, vec![12, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0]),
            ),
            (
                "Duration of whole seconds",
                encode(Duration::from_secs(3)),
                (C::Time, vec![8, 0, 0, 0, 0, 0, 0, 0, 3]),
            ),
        ];
        for (name, got, want) in cases {
            assert_eq!(got, Ok(want), "{name}");
        }
    }

    #[test]
    fn times_beyond_the_server_range_are_refused_when_sent() {
        let cases = [
            (
                encode(time(false, 34, 23, 0, 0, 0)),
                "TIME value 839:00:00 is outside the range -838:59:59.999999 to 838:59:59.999999",
            ),
            (
                encode(Duration::from_secs(u64::MAX)),
                "TIME value of 18446744073709551615000000 microseconds is outside the range -838:59:59.999999 to \
                 838:59:59.999999",
            ),
        ];
        for (got, want) in cases {
            assert_eq!(got, Err(want.to_owned()));
        }
        assert!(encode(time(true, 34, 22, 59, 59, 999_999)).is_ok());
    }

    #[test]
    fn raw_values_survive_a_round_trip() {
        let values = [
            MySqlDateTime::date(1, 1, 1),
            MySqlDateTime {
                year: 9999,
                month: 12,
                day: 31,
                hour: 23,
                minute: 59,
                second: 59,
                microsecond: 999_999,
            },
            MySqlDateTime::default(),
            MySqlDateTime::date(2024, 0, 0),
        ];
        for value in values {
            assert_eq!(round_trip(value), Ok(format!("{value:?}")));
        }
        for value in [
            time(true, 34, 22, 59, 59, 999_999),
            time(false, 34, 22, 59, 59, 0),
            time(false, 0, 0, 0, 0, 1),
            MySqlTime::default(),
        ] {
            assert_eq!(round_trip(value), Ok(format!("{value:?}")));
        }
        assert_eq!(
            round_trip(Duration::from_micros(3_020_399_999_999)),
            Ok("3020399.999999s".into())
        );
    }

    #[test]
    fn negative_zero_is_zero_and_parts_are_checked() {
        assert_eq!(time(true, 0, 0, 0, 0, 0), MySqlTime::default());
        assert_eq!(time(true, 0, 0, 0, 0, 0).to_string(), "00:00:00");
        assert_eq!(
            MySqlTime::new(false, 0, 0, 0, 0, 1_000_000)
                .unwrap_err()
                .to_string(),
            "invalid TIME parts: 0 days 00:00:00.1000000"
        );
        assert_eq!(time(false, 1, 2, 3, 4, 5).to_string(), "26:03:04.000005");
    }
}
