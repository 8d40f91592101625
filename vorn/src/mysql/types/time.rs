//! Date and time columns as the `time` crate's types (feature `time`).
//! `TIMESTAMP` values are UTC: connections run in the `+00:00` time zone.

use time::{Date, Duration, Month, OffsetDateTime, PrimitiveDateTime, Time, UtcOffset};

use super::datetime::{
    decode_time, encode_datetime, encode_time, invalid_date, is_datetime_code, nonzero_date,
    time_from_micros, time_of_day,
};
use crate::decode::Decode;
use crate::encode::{Encode, IsNull};
use crate::error::BoxDynError;
use crate::mysql::{ColumnType, MySql, MySqlArgumentBuffer, MySqlTypeInfo, MySqlValueRef};
use crate::types::{MySqlDateTime, MySqlTime, Type};

fn date_of(value: &MySqlValueRef<'_>, rust_type: &str) -> Result<(MySqlDateTime, Date), BoxDynError> {
    let raw = nonzero_date(value, rust_type)?;
    let date = Month::try_from(raw.month)
        .ok()
        .and_then(|month| Date::from_calendar_date(i32::from(raw.year), month, raw.day).ok())
        .ok_or_else(|| invalid_date(value, &raw, rust_type))?;
    Ok((raw, date))
}

fn datetime_of(value: &MySqlValueRef<'_>, rust_type: &str) -> Result<PrimitiveDateTime, BoxDynError> {
    let (raw, date) = date_of(value, rust_type)?;
    let time = Time::from_hms_micro(raw.hour, raw.minute, raw.second, raw.microsecond)
        .map_err(|_| invalid_date(value, &raw, rust_type))?;
    Ok(PrimitiveDateTime::new(date, time))
}

/// The date in MySQL's form; years outside 0 to 9999 have none.
fn raw_date(date: Date) -> Result<MySqlDateTime, BoxDynError> {
    let year = u16::try_from(date.year())
        .ok()
        .filter(|year| *year <= 9999)
        .ok_or_else(|| format!("the year of {date} is outside 0000 to 9999, the years MySQL holds"))?;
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

impl_type!(Date, Date, |ty| ty.r#type() == ColumnType::Date);
impl_type!(Time, Time, |ty| ty.r#type() == ColumnType::Time);
impl_type!(PrimitiveDateTime, Datetime, is_datetime_code);
impl_type!(OffsetDateTime, Timestamp, is_datetime_code);
impl_type!(Duration, Time, |ty| ty.r#type() == ColumnType::Time);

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
        let time = MySqlTime::new(false, 0, self.hour(), self.minute(), self.second(), self.microsecond())?;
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
        Ok(Time::from_hms_micro(t.hours(), t.minutes(), t.seconds(), t.microseconds())?)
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
        encode_datetime(buf, &raw_datetime(PrimitiveDateTime::new(utc.date(), utc.time()))?);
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
