//! Date and time columns as the `chrono` crate's types (feature `chrono`).
//! `TIMESTAMP` values are UTC: connections run in the `+00:00` time zone.

use chrono::{DateTime, Datelike, NaiveDate, NaiveDateTime, NaiveTime, Timelike, Utc};

use super::datetime::{
    encode_datetime, encode_time, invalid_date, is_datetime_code, nonzero_date, time_of_day,
};
use crate::decode::Decode;
use crate::encode::{Encode, IsNull};
use crate::error::BoxDynError;
use crate::mysql::{ColumnType, MySql, MySqlArgumentBuffer, MySqlTypeInfo, MySqlValueRef};
use crate::types::{MySqlDateTime, MySqlTime, Type};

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
    let year = u16::try_from(date.year())
        .ok()
        .filter(|year| *year <= 9999)
        .ok_or_else(|| format!("the year of {date} is outside 0000 to 9999, the years MySQL holds"))?;
    Ok(MySqlDateTime::date(year, date.month() as u8, date.day() as u8))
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

macro_rules! impl_type {
    ($T:ty, $code:ident, $compatible:expr) => {
        impl Type<MySql> for $T {
            fn type_info() -> MySqlTypeInfo {
                MySqlTypeInfo::binary(ColumnType::$code)
            }

            fn compatible(ty: &MySqlTypeInfo) -> bool {
                let compatible: fn(&MySqlTypeInfo) -> bool = $compatible;
                compatible(ty)
            }
        }
    };
}

impl_type!(NaiveDate, Date, |ty| ty.r#type() == ColumnType::Date);
impl_type!(NaiveTime, Time, |ty| ty.r#type() == ColumnType::Time);
impl_type!(NaiveDateTime, Datetime, is_datetime_code);
impl_type!(DateTime<Utc>, Timestamp, is_datetime_code);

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
