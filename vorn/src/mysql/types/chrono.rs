//! Date and time columns as the `chrono` crate's types (feature `chrono`).
//! `TIMESTAMP` values are UTC: connections run in the `+00:00` time zone.

use chrono::{DateTime, Datelike, NaiveDate, NaiveDateTime, NaiveTime, Timelike, Utc};

use super::datetime::{
    encode_datetime, encode_time, impl_date_time_type, invalid_date, is_datetime_code, mysql_year,
    nonzero_date, time_of_day,
};
use crate::decode::Decode;
use crate::encode::{Encode, IsNull};
use crate::error::BoxDynError;
use crate::mysql::{ColumnType, MySql, MySqlArgumentBuffer, MySqlValueRef};
use crate::types::{MySqlDateTime, MySqlTime};

fn datetime_of(value: &MySqlValueRef<'_>, rust_type: &str) -> Result<NaiveDateTime, BoxDynError> {
    let raw = nonzero_date(value, rust_type)?;
    NaiveDate::from_ymd_opt(i32::from(raw.year), raw.month.into(), raw.day.into())
        .and_then(|date| {
            date.and_hms_micro_opt(
                raw.hour.into(),
                raw.minute.into(),
                raw.second.into(),
                raw.microsecond,
            )
        })
        .ok_or_else(|| invalid_date(value, &raw, rust_type))
}

/// The date in MySQL's form; years outside 0 to 9999 have none.
fn raw_date(date: NaiveDate) -> Result<MySqlDateTime, BoxDynError> {
    let year = mysql_year(date.year(), &date)?;
    Ok(MySqlDateTime::date(
        year,
        date.month() as u8,
        date.day() as u8,
    ))
}

/// The hour, minute, second and microsecond of a time of day; nanoseconds
/// below a microsecond are dropped, and a leap second has no MySQL form.
fn raw_time(time: NaiveTime) -> Result<MySqlTime, BoxDynError> {
    if time.nanosecond() >= 1_000_000_000 {
        return Err(format!("the leap second {time} has no MySQL value").into());
    }
    MySqlTime::new(
        false,
        0,
        time.hour() as u8,
        time.minute() as u8,
        time.second() as u8,
        time.nanosecond() / 1000,
    )
}

fn raw_datetime(value: NaiveDateTime) -> Result<MySqlDateTime, BoxDynError> {
    let time = raw_time(value.time())?;
    Ok(MySqlDateTime {
        hour: time.hours(),
        minute: time.minutes(),
        second: time.seconds(),
        microsecond: time.microseconds(),
        ..raw_date(value.date())?
    })
}

impl_date_time_type!(NaiveDate, Date, |ty| ty.r#type() == ColumnType::Date);
impl_date_time_type!(NaiveTime, Time, |ty| ty.r#type() == ColumnType::Time);
impl_date_time_type!(NaiveDateTime, Datetime, is_datetime_code);
impl_date_time_type!(DateTime<Utc>, Timestamp, is_datetime_code);

impl Encode<'_, MySql> for NaiveDate {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        encode_datetime(buf, &raw_date(*self)?);
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        5
    }
}

impl Decode<'_, MySql> for NaiveDate {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        Ok(datetime_of(&value, "chrono::NaiveDate")?.date())
    }
}

/// Nanoseconds below a microsecond are dropped.
impl Encode<'_, MySql> for NaiveTime {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        encode_time(buf, &raw_time(*self)?)?;
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        13
    }
}

impl Decode<'_, MySql> for NaiveTime {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        let t = time_of_day(&value, "chrono::NaiveTime")?;
        NaiveTime::from_hms_micro_opt(
            t.hours().into(),
            t.minutes().into(),
            t.seconds().into(),
            t.microseconds(),
        )
        .ok_or_else(|| format!("invalid time of day {t}").into())
    }
}

/// Nanoseconds below a microsecond are dropped.
impl Encode<'_, MySql> for NaiveDateTime {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        encode_datetime(buf, &raw_datetime(*self)?);
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        12
    }
}

impl Decode<'_, MySql> for NaiveDateTime {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        datetime_of(&value, "chrono::NaiveDateTime")
    }
}

impl Encode<'_, MySql> for DateTime<Utc> {
    fn encode_by_ref(&self, buf: &mut MySqlArgumentBuffer) -> Result<IsNull, BoxDynError> {
        encode_datetime(buf, &raw_datetime(self.naive_utc())?);
        Ok(IsNull::No)
    }

    fn size_hint(&self) -> usize {
        12
    }
}

/// The value is read as UTC.
impl Decode<'_, MySql> for DateTime<Utc> {
    fn decode(value: MySqlValueRef<'_>) -> Result<Self, BoxDynError> {
        Ok(datetime_of(&value, "chrono::DateTime<Utc>")?.and_utc())
    }
}

#[cfg(test)]
#[allow(clippy::type_complexity)]
mod tests {
    use chrono::{DateTime, FixedOffset, NaiveDate, NaiveDateTime, NaiveTime, Utc};

    use crate::mysql::types::testing::{decode, encode, round_trip};
    use crate::mysql::ColumnType as C;

    fn date(y: i32, m: u32, d: u32) -> NaiveDate {
        NaiveDate::from_ymd_opt(y, m, d).unwrap()
    }

    fn at(date: NaiveDate, h: u32, m: u32, s: u32, us: u32) -> NaiveDateTime {
        date.and_hms_micro_opt(h, m, s, us).unwrap()
    }

    #[test]
    fn boundary_values_survive_a_round_trip() {
        let debug = |v: &dyn std::fmt::Debug| Ok(format!("{v:?}"));
        let first = date(1, 1, 1);
        let max = at(date(9999, 12, 31), 23, 59, 59, 999_999);
        let epoch = DateTime::<Utc>::UNIX_EPOCH;
        let last = NaiveTime::from_hms_micro_opt(23, 59, 59, 999_999).unwrap();
        assert_eq!(round_trip(first), debug(&first));
        assert_eq!(round_trip(max), debug(&max));
        assert_eq!(round_trip(epoch), debug(&epoch));
        assert_eq!(round_trip(last), debug(&last));
    }

    #[test]
    fn values_decode_from_both_formats_and_refuse_what_they_cannot_hold() {
        let cases: [(&str, Result<String, String>, Result<String, &str>); 7] = [
            (
                "text DATE",
                decode::<NaiveDate>(C::Date, false, Some(b"0001-01-01")),
                Ok(format!("{:?}", date(1, 1, 1))),
            ),
            (
                "binary DATETIME(6)",
                decode::<NaiveDateTime>(C::Datetime, true, Some(&[0x0F, 0x27, 12, 31, 23, 59, 59, 0x3F, 0x42, 0x0F, 0])),
                Ok(format!("{:?}", at(date(9999, 12, 31), 23, 59, 59, 999_999))),
            ),
            (
                "text TIMESTAMP, read as UTC",
                decode::<DateTime<Utc>>(C::Timestamp, false, Some(b"1970-01-01 00:00:00")),
                Ok(format!("{:?}", DateTime::<Utc>::UNIX_EPOCH)),
            ),
            (
                "binary TIME",
                decode::<NaiveTime>(C::Time, true, Some(&[0, 0, 0, 0, 0, 1, 2, 3])),
                Ok(format!("{:?}", NaiveTime::from_hms_opt(1, 2, 3).unwrap())),
            ),
            (
                "zero date",
                decode::<NaiveDateTime>(C::Datetime, false, Some(b"0000-00-00 00:00:00")),
                Err("column \"c\" holds the zero date 0000-00-00 00:00:00, which is not a `chrono::NaiveDateTime`; \
                     select `NULLIF(c, '0000-00-00 00:00:00')` and decode it as `Option<chrono::NaiveDateTime>`, or \
                     decode it as `vorn::types::MySqlDateTime`"),
            ),
            (
                "TIME past a day",
                decode::<NaiveTime>(C::Time, false, Some(b"24:00:00")),
                Err("column \"c\" holds the TIME 24:00:00, which is not a time of day and so not a \
                     `chrono::NaiveTime`; decode it as `vorn::types::MySqlTime` or as a duration"),
            ),
            (
                "day 31 of April",
                decode::<NaiveDate>(C::Date, true, Some(&[0xE8, 0x07, 4, 31])),
                Err("column \"c\" holds 2024-04-31 00:00:00, which is not a valid `chrono::NaiveDate`; decode it as \
                     `vorn::types::MySqlDateTime`"),
            ),
        ];
        for (name, got, want) in cases {
            assert_eq!(got, want.map_err(str::to_owned), "{name}");
        }
    }

    #[test]
    fn values_are_sent_as_binary_dates_and_times_in_utc() {
        let in_utc = at(date(2024, 2, 29), 0, 0, 0, 0).and_utc();
        let elsewhere: DateTime<FixedOffset> =
            in_utc.with_timezone(&FixedOffset::east_opt(5 * 3600).unwrap());
        let cases: [(&str, Result<(C, Vec<u8>), String>, (C, Vec<u8>)); 4] = [
            (
                "NaiveDate",
                encode(date(9999, 12, 31)),
                (C::Date, vec![4, 0x0F, 0x27, 12, 31]),
            ),
            (
                "NaiveTime",
                encode(NaiveTime::from_hms_nano_opt(23, 59, 59, 999_999_999).unwrap()),
                (
                    C::Time,
                    vec![12, 0, 0, 0, 0, 0, 23, 59, 59, 0x3F, 0x42, 0x0F, 0],
                ),
            ),
            (
                "NaiveDateTime",
                encode(at(date(1970, 1, 1), 0, 0, 1, 0)),
                (C::Datetime, vec![7, 0xB2, 0x07, 1, 1, 0, 0, 1]),
            ),
            (
                "DateTime<Utc> of a value from +05:00",
                encode(elsewhere.with_timezone(&Utc)),
                (C::Timestamp, vec![4, 0xE8, 0x07, 2, 29]),
            ),
        ];
        for (name, got, want) in cases {
            assert_eq!(got, Ok(want), "{name}");
        }
        let leap = NaiveTime::from_hms_nano_opt(23, 59, 59, 1_500_000_000).unwrap();
        assert_eq!(
            encode(leap),
            Err("the leap second 23:59:60.500 has no MySQL value".into())
        );
    }
}
