//! The optional features' types and the widened integer and text mappings
//! against the test MariaDB (started by `scripts/test.sh`): every value is
//! sent as an argument, read back in the binary protocol (a statement with
//! an argument) and in the text protocol (one without), at the boundaries of
//! each type. Run with every feature (`cargo test -p vorn --all-features`);
//! without the features only the feature-free part runs.

#[macro_use]
mod common;

use common::block_on;
use vorn::mysql::{MySqlConnection, MySqlRow};
use vorn::types::{MySqlDateTime, MySqlTime};
use vorn::{Executor as _, Row as _};

/// The row of key `k` of `table`, read in the binary protocol and in the
/// text protocol.
async fn both_protocols(
    conn: &mut MySqlConnection,
    columns: &str,
    table: &str,
    k: i32,
) -> [MySqlRow; 2] {
    let binary = vorn::query(&format!("SELECT {columns} FROM {table} WHERE k = ?"))
        .bind(k)
        .fetch_one(&mut *conn)
        .await
        .unwrap();
    let text = (&mut *conn)
        .fetch_one(format!("SELECT {columns} FROM {table} WHERE k = {k}").as_str())
        .await
        .unwrap();
    [binary, text]
}

#[test]
fn raw_dates_times_and_widened_integers_round_trip_in_both_protocols() {
    let url = require_server!(common::native_url(""));
    block_on(async {
        let mut conn = MySqlConnection::connect(&url).await.unwrap();
        conn.execute_text(
            "DROP TABLE IF EXISTS lt_raw; CREATE TABLE lt_raw (k INT PRIMARY KEY, d DATE, dt DATETIME(6), \
             tm TIME(6), m MEDIUMINT, mu MEDIUMINT UNSIGNED, y YEAR, b BIT(12), \
             v VARCHAR(10) COLLATE utf8mb4_bin, j JSON) CHARACTER SET utf8mb4",
        )
        .await
        .unwrap();
        let max = MySqlDateTime {
            year: 9999,
            month: 12,
            day: 31,
            hour: 23,
            minute: 59,
            second: 59,
            microsecond: 999_999,
        };
        let cases = [
            (
                1,
                MySqlDateTime::date(1, 1, 1),
                MySqlDateTime::date(1, 1, 1),
                MySqlTime::new(true, 34, 22, 59, 59, 0).unwrap(),
                (-8_388_608i32, 0u32, 1901u16, 0u16),
                ("é_bin", "[]"),
            ),
            (
                2,
                MySqlDateTime::date(9999, 12, 31),
                max,
                MySqlTime::new(false, 34, 22, 59, 59, 999_999).unwrap(),
                (8_388_607, 16_777_215, 2155, 4095),
                ("Z", "{\"k\": [1]}"),
            ),
        ];
        for (k, d, dt, tm, (m, mu, y, b), (v, j)) in cases {
            vorn::query("INSERT INTO lt_raw VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                .bind(k)
                .bind(d)
                .bind(dt)
                .bind(tm)
                .bind(m)
                .bind(mu)
                .bind(y)
                .bind(b)
                .bind(v)
                .bind(j)
                .execute(&mut conn)
                .await
                .unwrap();
        }
        for (k, d, dt, tm, ints, (v, j)) in cases {
            for row in both_protocols(&mut conn, "d, dt, tm, m, mu, y, b, v, j", "lt_raw", k).await
            {
                let format = row.format();
                assert_eq!(
                    row.try_get::<MySqlDateTime, _>(0usize).unwrap(),
                    d,
                    "{format:?}"
                );
                assert_eq!(
                    row.try_get::<MySqlDateTime, _>(1usize).unwrap(),
                    dt,
                    "{format:?}"
                );
                assert_eq!(
                    row.try_get::<MySqlTime, _>(2usize).unwrap(),
                    tm,
                    "{format:?}"
                );
                let got = (
                    row.try_get::<i32, _>(3usize).unwrap(),
                    row.try_get::<u32, _>(4usize).unwrap(),
                    row.try_get::<u16, _>(5usize).unwrap(),
                    row.try_get::<u16, _>(6usize).unwrap(),
                );
                assert_eq!(got, ints, "{format:?}");
                // A binary collation and MariaDB's JSON are text.
                assert_eq!(row.try_get::<String, _>(7usize).unwrap(), v, "{format:?}");
                assert_eq!(row.try_get::<String, _>(8usize).unwrap(), j, "{format:?}");
            }
        }
        // TIME as a std Duration: the positive case only.
        let [binary, text] = both_protocols(&mut conn, "tm", "lt_raw", 2).await;
        for row in [binary, text] {
            let got = row.try_get::<std::time::Duration, _>(0usize).unwrap();
            assert_eq!(got, std::time::Duration::from_micros(3_020_399_999_999));
        }
        let [binary, _] = both_protocols(&mut conn, "tm", "lt_raw", 1).await;
        let negative = binary
            .try_get::<std::time::Duration, _>(0usize)
            .unwrap_err();
        assert!(
            negative
                .to_string()
                .contains("holds the negative TIME -838:59:59"),
            "{negative}"
        );
        conn.close().await.unwrap();
    });
}

/// Zero dates, which permissive SQL modes let in, decode to an error that
/// names the column, and as the raw type.
#[cfg(feature = "time")]
#[test]
fn zero_dates_are_errors_naming_the_column_and_raw_values() {
    let url = require_server!(common::native_url(""));
    block_on(async {
        let mut conn = MySqlConnection::connect(&url).await.unwrap();
        conn.execute_text(
            "SET SESSION sql_mode = ''; DROP TABLE IF EXISTS lt_zero; \
             CREATE TABLE lt_zero (k INT PRIMARY KEY, created DATETIME); \
             INSERT INTO lt_zero VALUES (1, '0000-00-00 00:00:00')",
        )
        .await
        .unwrap();
        for row in both_protocols(&mut conn, "created", "lt_zero", 1).await {
            let err = row
                .try_get::<vorn::types::time::PrimitiveDateTime, _>(0usize)
                .unwrap_err();
            assert_eq!(
                err.to_string(),
                "error occurred while decoding column 0: column \"created\" holds the zero date 0000-00-00 \
                 00:00:00, which is not a `time::PrimitiveDateTime`; select `NULLIF(created, '0000-00-00 \
                 00:00:00')` and decode it as `Option<time::PrimitiveDateTime>`, or decode it as \
                 `vorn::types::MySqlDateTime`"
            );
            assert!(row.try_get::<MySqlDateTime, _>(0usize).unwrap().is_zero());
        }
        let fixed = (&mut conn)
            .fetch_one("SELECT NULLIF(created, '0000-00-00 00:00:00') AS created FROM lt_zero")
            .await
            .unwrap();
        let none = fixed.try_get::<Option<vorn::types::time::PrimitiveDateTime>, _>(0usize);
        assert_eq!(none.unwrap(), None);
    });
}

#[cfg(all(feature = "time", feature = "chrono"))]
#[test]
fn calendar_types_round_trip_in_both_protocols_and_timestamps_stay_utc() {
    use vorn::types::chrono::{self as c, TimeZone as _};
    use vorn::types::time as t;

    let url = require_server!(common::native_url(""));
    block_on(async {
        let mut conn = MySqlConnection::connect(&url).await.unwrap();
        conn.execute_text(
            "DROP TABLE IF EXISTS lt_cal; CREATE TABLE lt_cal (k INT PRIMARY KEY, d DATE, dt DATETIME(6), \
             ts TIMESTAMP(6) NULL, tm TIME(6))",
        )
        .await
        .unwrap();
        let first = t::Date::from_calendar_date(1, t::Month::January, 1).unwrap();
        let last = t::Date::from_calendar_date(9999, t::Month::December, 31).unwrap();
        let end = t::Time::from_hms_micro(23, 59, 59, 999_999).unwrap();
        // The smallest TIMESTAMP: the epoch itself is the server's zero value.
        let epoch = t::OffsetDateTime::UNIX_EPOCH + t::Duration::seconds(1);
        // The largest TIMESTAMP, written from another offset.
        let latest = t::PrimitiveDateTime::new(
            t::Date::from_calendar_date(2038, t::Month::January, 19).unwrap(),
            t::Time::from_hms_micro(3, 14, 7, 999_999).unwrap(),
        )
        .assume_utc()
        .to_offset(t::UtcOffset::from_hms(-7, 0, 0).unwrap());
        let cases = [
            (
                1,
                first,
                t::PrimitiveDateTime::new(first, t::Time::MIDNIGHT),
                epoch,
                t::Time::MIDNIGHT,
            ),
            (2, last, t::PrimitiveDateTime::new(last, end), latest, end),
        ];
        for (k, d, dt, ts, tm) in cases {
            vorn::query("INSERT INTO lt_cal VALUES (?, ?, ?, ?, ?)")
                .bind(k)
                .bind(d)
                .bind(dt)
                .bind(ts)
                .bind(tm)
                .execute(&mut conn)
                .await
                .unwrap();
        }
        vorn::query("INSERT INTO lt_cal (k) VALUES (?)")
            .bind(3)
            .execute(&mut conn)
            .await
            .unwrap();
        for (k, d, dt, ts, tm) in cases {
            for row in both_protocols(&mut conn, "d, dt, ts, tm", "lt_cal", k).await {
                let format = row.format();
                assert_eq!(row.try_get::<t::Date, _>(0usize).unwrap(), d, "{format:?}");
                assert_eq!(
                    row.try_get::<t::PrimitiveDateTime, _>(1usize).unwrap(),
                    dt,
                    "{format:?}"
                );
                let got = row.try_get::<t::OffsetDateTime, _>(2usize).unwrap();
                assert_eq!(got, ts, "{format:?}");
                assert_eq!(got.offset(), t::UtcOffset::UTC, "{format:?}");
                assert_eq!(row.try_get::<t::Time, _>(3usize).unwrap(), tm, "{format:?}");
                // The same values as chrono's types.
                let chrono_date = row.try_get::<c::NaiveDate, _>(0usize).unwrap();
                assert_eq!(
                    chrono_date.to_string(),
                    format!("{:04}-{:02}-{:02}", d.year(), u8::from(d.month()), d.day())
                );
                let instant = row.try_get::<c::DateTime<c::Utc>, _>(2usize).unwrap();
                assert_eq!(
                    instant.timestamp_micros() as i128,
                    ts.unix_timestamp_nanos() / 1000,
                    "{format:?}"
                );
                let naive = row.try_get::<c::NaiveDateTime, _>(1usize).unwrap();
                assert_eq!(
                    naive.and_utc().timestamp_micros() as i128,
                    dt.assume_utc().unix_timestamp_nanos() / 1000
                );
                let time = row.try_get::<c::NaiveTime, _>(3usize).unwrap();
                assert_eq!(time.to_string().len(), if k == 1 { 8 } else { 15 });
            }
        }
        for row in both_protocols(&mut conn, "d, dt, ts, tm", "lt_cal", 3).await {
            assert_eq!(row.try_get::<Option<t::Date>, _>(0usize).unwrap(), None);
            assert_eq!(
                row.try_get::<Option<c::DateTime<c::Utc>>, _>(2usize)
                    .unwrap(),
                None
            );
            assert_eq!(row.try_get::<Option<t::Time>, _>(3usize).unwrap(), None);
        }

        // A session in another time zone writes a TIMESTAMP in its local
        // time; read over a Vorn connection (UTC), it is the same instant.
        let mut other = MySqlConnection::connect(&url).await.unwrap();
        other
            .execute_text("SET time_zone = '+05:00'; INSERT INTO lt_cal (k, ts) VALUES (4, '2024-02-29 05:00:00.5')")
            .await
            .unwrap();
        for row in both_protocols(&mut conn, "ts", "lt_cal", 4).await {
            let got = row.try_get::<c::DateTime<c::Utc>, _>(0usize).unwrap();
            let want = c::Utc.with_ymd_and_hms(2024, 2, 29, 0, 0, 0).unwrap()
                + c::TimeDelta::milliseconds(500);
            assert_eq!(got, want, "{:?}", row.format());
        }
        // And what Vorn wrote is that session's local time.
        let local = (&mut other)
            .fetch_one("SELECT CAST(ts AS CHAR) FROM lt_cal WHERE k = 2")
            .await
            .unwrap();
        assert_eq!(
            local.try_get::<String, _>(0usize).unwrap(),
            "2038-01-19 08:14:07.999999"
        );
        conn.close().await.unwrap();
        other.close().await.unwrap();
    });
}

#[cfg(all(feature = "bigdecimal", feature = "rust_decimal"))]
#[test]
fn decimals_round_trip_every_digit_in_both_protocols() {
    use vorn::types::bigdecimal::BigDecimal;
    use vorn::types::rust_decimal::Decimal;

    let url = require_server!(common::native_url(""));
    block_on(async {
        let mut conn = MySqlConnection::connect(&url).await.unwrap();
        conn.execute_text(
            "DROP TABLE IF EXISTS lt_dec; CREATE TABLE lt_dec (k INT PRIMARY KEY, wide DECIMAL(65,30), \
             narrow DECIMAL(20,6))",
        )
        .await
        .unwrap();
        let cases = [
            (
                1,
                "99999999999999999999999999999999999.999999999999999999999999999999",
                "99999999999999.999999",
            ),
            (
                2,
                "-99999999999999999999999999999999999.999999999999999999999999999999",
                "-0.000001",
            ),
            (3, "0.000000000000000000000000000001", "-0.000000"),
            (4, "-0.000000000000000000000000000000", "12345.678900"),
        ];
        for (k, wide, narrow) in cases {
            vorn::query("INSERT INTO lt_dec VALUES (?, ?, ?)")
                .bind(k)
                .bind(wide.parse::<BigDecimal>().unwrap())
                .bind(narrow.parse::<Decimal>().unwrap())
                .execute(&mut conn)
                .await
                .unwrap();
        }
        for (k, wide, narrow) in cases {
            for row in both_protocols(&mut conn, "wide, narrow", "lt_dec", k).await {
                let format = row.format();
                let got = row.try_get::<BigDecimal, _>(0usize).unwrap();
                assert_eq!(got, wide.parse::<BigDecimal>().unwrap(), "{format:?}");
                let got = row.try_get::<Decimal, _>(1usize).unwrap();
                assert_eq!(got, narrow.parse::<Decimal>().unwrap(), "{format:?}");
                assert_eq!(
                    row.try_get::<BigDecimal, _>(1usize).unwrap(),
                    narrow.parse::<BigDecimal>().unwrap()
                );
            }
        }
        // A DECIMAL(65,30) value beyond a rust_decimal is an error, not rounded.
        let [binary, _] = both_protocols(&mut conn, "wide", "lt_dec", 1).await;
        let err = binary.try_get::<Decimal, _>(0usize).unwrap_err();
        assert!(
            err.to_string()
                .contains("does not fit `rust_decimal::Decimal`"),
            "{err}"
        );
    });
}

#[cfg(feature = "uuid")]
#[test]
fn uuids_round_trip_as_bytes_and_as_text() {
    use vorn::types::uuid::{Hyphenated, Uuid};

    let url = require_server!(common::native_url(""));
    block_on(async {
        let mut conn = MySqlConnection::connect(&url).await.unwrap();
        conn.execute_text(
            "DROP TABLE IF EXISTS lt_uuid; CREATE TABLE lt_uuid (k INT PRIMARY KEY, raw BINARY(16), \
             text CHAR(36), native UUID)",
        )
        .await
        .unwrap();
        let id = Uuid::from_u128(0x67e5504410b1426f9247bb680e5fe0c8);
        vorn::query("INSERT INTO lt_uuid VALUES (?, ?, ?, ?)")
            .bind(1)
            .bind(id)
            .bind(Hyphenated(id))
            .bind(Hyphenated(id))
            .execute(&mut conn)
            .await
            .unwrap();
        for row in both_protocols(&mut conn, "raw, text, native", "lt_uuid", 1).await {
            assert_eq!(
                row.try_get::<Uuid, _>(0usize).unwrap(),
                id,
                "{:?}",
                row.format()
            );
            assert_eq!(
                row.try_get::<Hyphenated, _>(1usize).unwrap(),
                Hyphenated(id)
            );
            assert_eq!(row.try_get::<Uuid, _>(2usize).unwrap(), id);
        }
        let found = vorn::query("SELECT k FROM lt_uuid WHERE raw = ? AND native = ?")
            .bind(id)
            .bind(Hyphenated(id))
            .fetch_one(&mut conn)
            .await
            .unwrap();
        assert_eq!(found.try_get::<i32, _>(0usize).unwrap(), 1);
    });
}
