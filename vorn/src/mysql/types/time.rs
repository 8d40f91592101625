//! Date and time columns as the `time` crate's types (feature `time`).
//! `TIMESTAMP` values are UTC: connections run in the `+00:00` time zone.

use time::{Date, Duration, Month, OffsetDateTime, PrimitiveDateTime, Time, UtcOffset};

use super::datetime::{
    decode_time, encode_datetime, encode_time, impl_date_time_type, invalid_date, is_datetime_code,
    mysql_year, nonzero_date, time_from_micros, time_of_day,
};
use crate::decode::Decode;
use crate::encode::{Encode, IsNull};
use crate::error::BoxDynError;
use crate::mysql::{ColumnType, MySql, MySqlArgumentBuffer, MySqlValueRef};
use crate::types::{MySqlDateTime, MySqlTime};

fn date_of(
    value: &MySqlValueRef<'_>,
    rust_type: &str,
) -> Result<(MySqlDateTime, Date), BoxDynError> {
    let raw = nonzero_date(value, rust_type)?;
    let date = Month::try_from(raw.month)
        .ok()
        .and_then(|month| Date::from_calendar_date(i32::from(raw.year), month, raw.day).ok())
        .ok_or_else(|| invalid_date(value, &raw, rust_type))?;
    Ok((raw, date))
}

fn datetime_of(
    value: &MySqlValueRef<'_>,
    rust_type: &str,
) -> Result<PrimitiveDateTime, BoxDynError> {
    let (raw, date) = date_of(value, rust_type)?;
    let time = Time::from_hms_micro(raw.hour, raw.minute, raw.second, raw.microsecond)
        .map_err(|_| invalid_date(value, &raw, rust_type))?;
    Ok(PrimitiveDateTime::new(date, time))
}

/// The date in MySQL's form; years outside 0 to 9999 have none.
fn raw_date(date: Date) -> Result<MySqlDateTime, BoxDynError> {
    let year = mysql_year(date.year(), &date)?;
    Ok(MySqlDateTime::date(year, date.month().into(), date.day()))
}

/// The date and time in MySQL's form; nanoseconds below a microsecond are
/// dropped.
fn raw_datetime(value: PrimitiveDateTime) -> Result<MySqlDateTime, BoxDynError> {
    Ok(MySqlDateTime {
        hour: value.hour(),
        minute: value.minute(),
        second: value.second(),
        microsecond: value.microsecond(),
        ..raw_date(value.date())?
    })
}

impl_date_time_type!(Date, Date, |ty| ty.r#type() == ColumnType::Date);
impl_date_time_type!(Time, Time, |ty| ty.r#type() == ColumnType::Time);
impl_date_time_type!(PrimitiveDateTime, Datetime, is_datetime_code);
impl_date_time_type!(OffsetDateTime, Timestamp, is_datetime_code);
impl_date_time_type!(Duration, Time, |ty| ty.r#type() == ColumnType::Time);

impl Encode<'_, MySql> for Date {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        encode_datetime(buf, &raw_date(*self)?);
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        5
    }
}

impl Decode<'_, MySql> for Date {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        Ok(date_of(&value, "time::Date")?.1)
    }
}

/// Nanoseconds below a microsecond are dropped.
impl Encode<'_, MySql> for Time {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        let time = MySqlTime::new(
            false,
            0,
            self.hour(),
            self.minute(),
            self.second(),
            self.microsecond(),
        )?;
        encode_time(buf, &time)?;
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        13
    }
}

impl Decode<'_, MySql> for Time {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        let t = time_of_day(&value, "time::Time")?;
        Ok(Time::from_hms_micro(
            t.hours(),
            t.minutes(),
            t.seconds(),
            t.microseconds(),
        )?)
    }
}

impl Encode<'_, MySql> for PrimitiveDateTime {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        encode_datetime(buf, &raw_datetime(*self)?);
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        12
    }
}

impl Decode<'_, MySql> for PrimitiveDateTime {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        datetime_of(&value, "time::PrimitiveDateTime")
    }
}

/// Sent as the same instant in UTC.
impl Encode<'_, MySql> for OffsetDateTime {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        let utc = self.to_offset(UtcOffset::UTC);
        encode_datetime(
            buf,
            &raw_datetime(PrimitiveDateTime::new(utc.date(), utc.time()))?,
        );
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        12
    }
}

/// The value is read as UTC.
impl Decode<'_, MySql> for OffsetDateTime {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        Ok(datetime_of(&value, "time::OffsetDateTime")?.assume_utc())
    }
}

/// A `TIME` of either sign; nanoseconds below a microsecond are dropped.
impl Encode<'_, MySql> for Duration {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        encode_time(buf, &time_from_micros(self.whole_microseconds())?)?;
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        13
    }
}

impl Decode<'_, MySql> for Duration {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        let micros = decode_time(&value)?.micros();
        Ok(Duration::microseconds(i64::try_from(micros)?))
    }
}

#[cfg(test)]
#[allow(clippy::type_complexity)]
mod tests {
    use time::{Date, Duration, Month, OffsetDateTime, PrimitiveDateTime, Time, UtcOffset};

    use crate::mysql::types::testing::{decode, encode, round_trip};
    use crate::mysql::ColumnType as C;

    fn date(y: i32, m: Month, d: u8) -> Date {
        Date::from_calendar_date(y, m, d).unwrap()
    }

    fn at(date: Date, h: u8, m: u8, s: u8, us: u32) -> PrimitiveDateTime {
        PrimitiveDateTime::new(date, Time::from_hms_micro(h, m, s, us).unwrap())
    }

    #[test]
    fn boundary_values_survive_a_round_trip() {
        let max = at(date(9999, Month::December, 31), 23, 59, 59, 999_999);
        let debug = |v: &dyn std::fmt::Debug| Ok(format!("{v:?}"));
        let first = date(1, Month::January, 1);
        assert_eq!(round_trip(first), debug(&first));
        assert_eq!(round_trip(max), debug(&max));
        assert_eq!(
            round_trip(OffsetDateTime::UNIX_EPOCH),
            debug(&OffsetDateTime::UNIX_EPOCH)
        );
        let noon = Time::from_hms_micro(12, 0, 0, 1).unwrap();
        assert_eq!(round_trip(noon), debug(&noon));
        for duration in [
            Duration::hours(-838) - Duration::minutes(59) - Duration::seconds(59),
            Duration::hours(838) + Duration::microseconds(3_599_999_999),
            Duration::microseconds(-1),
        ] {
            assert_eq!(round_trip(duration), debug(&duration));
        }
    }

    #[test]
    fn values_decode_from_both_formats() {
        let leap = at(date(2024, Month::February, 29), 10, 20, 30, 500_000);
        let cases: [(&str, Result<String, String>, String); 7] = [
            (
                "text DATE",
                decode::<Date>(C::Date, false, Some(b"9999-12-31")),
                format!("{:?}", date(9999, Month::December, 31)),
            ),
            (
                "binary DATE",
                decode::<Date>(C::Date, true, Some(&[1, 0, 1, 1])),
                format!("{:?}", date(1, Month::January, 1)),
            ),
            (
                "text DATETIME(1)",
                decode::<PrimitiveDateTime>(C::Datetime, false, Some(b"2024-02-29 10:20:30.5")),
                format!("{leap:?}"),
            ),
            (
                "binary TIMESTAMP, read as UTC",
                decode::<OffsetDateTime>(C::Timestamp, true, Some(&[0xB2, 0x07, 1, 1, 0, 0, 0])),
                format!("{:?}", OffsetDateTime::UNIX_EPOCH),
            ),
            (
                "text TIME",
                decode::<Time>(C::Time, false, Some(b"23:59:59.999999")),
                format!("{:?}", Time::from_hms_micro(23, 59, 59, 999_999).unwrap()),
            ),
            (
                "negative TIME as a Duration",
                decode::<Duration>(C::Time, false, Some(b"-838:59:59.000000")),
                format!("{:?}", Duration::seconds(-(838 * 3600 + 59 * 60 + 59))),
            ),
            (
                "DATETIME into a PrimitiveDateTime from TIMESTAMP",
                decode::<PrimitiveDateTime>(C::Timestamp, false, Some(b"1970-01-01 00:00:00")),
                format!("{:?}", at(date(1970, Month::January, 1), 0, 0, 0, 0)),
            ),
        ];
        for (name, got, want) in cases {
            assert_eq!(got, Ok(want), "{name}");
        }
    }

    #[test]
    fn values_without_a_calendar_form_are_errors_naming_the_column() {
        let cases = [
            (
                decode::<Date>(C::Date, false, Some(b"0000-00-00")),
                "column \"c\" holds the zero date 0000-00-00, which is not a `time::Date`; select \
                 `NULLIF(c, '0000-00-00')` and decode it as `Option<time::Date>`, or decode it as \
                 `vorn::types::MySqlDateTime`",
            ),
            (
                decode::<Option<OffsetDateTime>>(C::Timestamp, true, Some(&[])),
                "column \"c\" holds the zero date 0000-00-00 00:00:00, which is not a `time::OffsetDateTime`; \
                 select `NULLIF(c, '0000-00-00 00:00:00')` and decode it as `Option<time::OffsetDateTime>`, or \
                 decode it as `vorn::types::MySqlDateTime`",
            ),
            (
                decode::<Date>(C::Date, false, Some(b"2023-02-29")),
                "column \"c\" holds 2023-02-29 00:00:00, which is not a valid `time::Date`; decode it as \
                 `vorn::types::MySqlDateTime`",
            ),
            (
                decode::<PrimitiveDateTime>(C::Datetime, false, Some(b"2024-00-10 01:00:00")),
                "column \"c\" holds 2024-00-10 01:00:00, which is not a valid `time::PrimitiveDateTime`; decode \
                 it as `vorn::types::MySqlDateTime`",
            ),
            (
                decode::<Time>(C::Time, false, Some(b"-00:00:01")),
                "column \"c\" holds the TIME -00:00:01, which is not a time of day and so not a `time::Time`; \
                 decode it as `vorn::types::MySqlTime` or as a duration",
            ),
            (
                decode::<Time>(C::Time, true, Some(&[0, 34, 0, 0, 0, 22, 59, 59])),
                "column \"c\" holds the TIME 838:59:59, which is not a time of day and so not a `time::Time`; \
                 decode it as `vorn::types::MySqlTime` or as a duration",
            ),
        ];
        for (got, want) in cases {
            assert_eq!(got, Err(want.to_owned()));
        }
        assert_eq!(
            decode::<Option<Date>>(C::Date, true, None),
            Ok("None".into())
        );
    }

    #[test]
    fn values_are_sent_as_binary_dates_and_times_in_utc() {
        let leap = date(2024, Month::February, 29);
        let in_tokyo = at(leap, 9, 0, 0, 0).assume_offset(UtcOffset::from_hms(9, 0, 0).unwrap());
        let cases: [(&str, Result<(C, Vec<u8>), String>, (C, Vec<u8>)); 5] = [
            ("Date", encode(leap), (C::Date, vec![4, 0xE8, 0x07, 2, 29])),
            (
                "Time with nanoseconds",
                encode(Time::from_hms_nano(1, 2, 3, 4_000_567).unwrap()),
                (C::Time, vec![12, 0, 0, 0, 0, 0, 1, 2, 3, 0xA0, 0x0F, 0, 0]),
            ),
            (
                "PrimitiveDateTime",
                encode(at(leap, 23, 59, 59, 999_999)),
                (
                    C::Datetime,
                    vec![11, 0xE8, 0x07, 2, 29, 23, 59, 59, 0x3F, 0x42, 0x0F, 0],
                ),
            ),
            (
                "OffsetDateTime, at +09:00",
                encode(in_tokyo),
                (C::Timestamp, vec![4, 0xE8, 0x07, 2, 29]),
            ),
            (
                "negative Duration",
                encode(Duration::seconds(-90_061)),
                (C::Time, vec![8, 1, 1, 0, 0, 0, 1, 1, 1]),
            ),
        ];
        for (name, got, want) in cases {
            assert_eq!(got, Ok(want), "{name}");
        }
        assert_eq!(
            encode(date(-1, Month::January, 1)),
            Err("the year of -0001-01-01 is outside 0000 to 9999, the years MySQL holds".into())
        );
        assert!(encode(Duration::hours(839)).is_err());
    }
}
