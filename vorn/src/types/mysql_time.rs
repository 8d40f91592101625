//! MySQL's own date and time values, which hold everything a server can
//! send: zero dates, negative times and times longer than a day.

use std::fmt;

/// A `DATE`, `DATETIME` or `TIMESTAMP` value as the server sends it,
/// including the zero date `0000-00-00` and dates with a zero month or day,
/// which no calendar type can hold. The time of day of a `DATE` is zero.
///
/// ```
/// use vorn::types::MySqlDateTime;
///
/// let zero = MySqlDateTime::default();
/// assert!(zero.is_zero());
/// assert_eq!(zero.to_string(), "0000-00-00 00:00:00");
/// ```
#[derive(Debug, Clone, Copy, Default, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct MySqlDateTime {
    pub year: u16,
    pub month: u8,
    pub day: u8,
    pub hour: u8,
    pub minute: u8,
    pub second: u8,
    /// 0 to 999 999.
    pub microsecond: u32,
}

impl MySqlDateTime {
    /// A date at midnight.
    pub const fn date(year: u16, month: u8, day: u8) -> Self {
        MySqlDateTime {
            year,
            month,
            day,
            hour: 0,
            minute: 0,
            second: 0,
            microsecond: 0,
        }
    }

    /// Whether this is the zero date (year, month and day all zero).
    pub const fn is_zero(&self) -> bool {
        self.year == 0 && self.month == 0 && self.day == 0
    }

    /// Whether the time of day is midnight.
    pub const fn is_midnight(&self) -> bool {
        self.hour == 0 && self.minute == 0 && self.second == 0 && self.microsecond == 0
    }
}

impl fmt::Display for MySqlDateTime {
    /// `YYYY-MM-DD HH:MM:SS`, with six digits of fraction when there is one.
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(
            f,
            "{:04}-{:02}-{:02} {:02}:{:02}:{:02}",
            self.year, self.month, self.day, self.hour, self.minute, self.second
        )?;
        if self.microsecond != 0 {
            write!(f, ".{:06}", self.microsecond)?;
        }
        Ok(())
    }
}

/// A `TIME` value: a signed duration of up to 838:59:59.999999 on a server,
/// which may be negative and longer than a day (a `TIME` column is an
/// interval as often as a time of day).
///
/// ```
/// use vorn::types::MySqlTime;
///
/// let t = MySqlTime::new(true, 34, 22, 59, 59, 999_999)?;
/// assert_eq!(t.to_string(), "-838:59:59.999999");
/// assert_eq!(t.total_hours(), 838);
/// # Ok::<(), vorn::BoxDynError>(())
/// ```
#[derive(Debug, Clone, Copy, Default, PartialEq, Eq, Hash)]
pub struct MySqlTime {
    negative: bool,
    days: u32,
    hours: u8,
    minutes: u8,
    seconds: u8,
    microseconds: u32,
}

impl MySqlTime {
    /// The time from its parts; hours, minutes, seconds and microseconds
    /// must be below 24, 60, 60 and 1 000 000. A negative zero is zero.
    pub fn new(
        negative: bool,
        days: u32,
        hours: u8,
        minutes: u8,
        seconds: u8,
        microseconds: u32,
    ) -> Result<Self, crate::BoxDynError> {
        if hours >= 24 || minutes >= 60 || seconds >= 60 || microseconds >= 1_000_000 {
            return Err(format!(
                "invalid TIME parts: {days} days {hours:02}:{minutes:02}:{seconds:02}.{microseconds:06}"
            )
            .into());
        }
        let mut time = MySqlTime {
            negative,
            days,
            hours,
            minutes,
            seconds,
            microseconds,
        };
        if time.magnitude_micros() == 0 {
            time.negative = false;
        }
        Ok(time)
    }

    /// The time of `micros` microseconds (negative for a negative time).
    pub(crate) fn from_micros(micros: i128) -> Option<Self> {
        let magnitude = micros.unsigned_abs();
        let seconds = magnitude / 1_000_000;
        let days = u32::try_from(seconds / 86_400).ok()?;
        let of_day = seconds % 86_400;
        Some(MySqlTime {
            negative: micros < 0,
            days,
            hours: (of_day / 3600) as u8,
            minutes: (of_day / 60 % 60) as u8,
            seconds: (of_day % 60) as u8,
            microseconds: (magnitude % 1_000_000) as u32,
        })
    }

    /// The signed length in microseconds.
    pub(crate) fn micros(&self) -> i128 {
        let magnitude = self.magnitude_micros() as i128;
        if self.negative {
            -magnitude
        } else {
            magnitude
        }
    }

    fn magnitude_micros(&self) -> u64 {
        let seconds = u64::from(self.days) * 86_400
            + u64::from(self.hours) * 3600
            + u64::from(self.minutes) * 60
            + u64::from(self.seconds);
        seconds * 1_000_000 + u64::from(self.microseconds)
    }

    pub fn is_negative(&self) -> bool {
        self.negative
    }

    pub fn days(&self) -> u32 {
        self.days
    }

    /// The hours within the last day (0 to 23).
    pub fn hours(&self) -> u8 {
        self.hours
    }

    /// All whole hours, days included, as MySQL writes them.
    pub fn total_hours(&self) -> u64 {
        u64::from(self.days) * 24 + u64::from(self.hours)
    }

    pub fn minutes(&self) -> u8 {
        self.minutes
    }

    pub fn seconds(&self) -> u8 {
        self.seconds
    }

    pub fn microseconds(&self) -> u32 {
        self.microseconds
    }
}

impl fmt::Display for MySqlTime {
    /// `[-]H:MM:SS` with at least two digits of hours, with six digits of
    /// fraction when there is one.
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let sign = if self.negative { "-" } else { "" };
        write!(
            f,
            "{sign}{:02}:{:02}:{:02}",
            self.total_hours(),
            self.minutes,
            self.seconds
        )?;
        if self.microseconds != 0 {
            write!(f, ".{:06}", self.microseconds)?;
        }
        Ok(())
    }
}
