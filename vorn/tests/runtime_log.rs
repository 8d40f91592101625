//! The C++ client's statement log reaches the application's `log` logger at
//! run time (its own process: a logger is set once per process).

use std::sync::Mutex;

#[macro_use]
mod common;

use vorn::mysql::MySqlConnection;

static RECORDS: Mutex<Vec<(log::Level, String, String)>> = Mutex::new(Vec::new());

struct Capture;

impl log::Log for Capture {
    fn enabled(&self, _: &log::Metadata<'_>) -> bool {
        true
    }
    fn log(&self, record: &log::Record<'_>) {
        RECORDS.lock().unwrap().push((
            record.level(),
            record.target().to_owned(),
            record.args().to_string(),
        ));
    }
    fn flush(&self) {}
}

#[test]
fn statements_are_logged_through_the_log_facade_without_the_password() {
    let url = require_server!(common::native_url(""));
    log::set_logger(&Capture).unwrap();
    log::set_max_level(log::LevelFilter::Trace);
    vorn::test_block_on(async {
        let mut conn = MySqlConnection::connect(&url).await.unwrap();
        let n: i64 = vorn::query_scalar::<_, i64>("SELECT 40 + ?")
            .bind(2_i64)
            .fetch_one(&mut conn)
            .await
            .unwrap();
        assert_eq!(n, 42);
        conn.close().await.unwrap();
    });
    let records = RECORDS.lock().unwrap();
    assert!(
        records.iter().any(
            |(_, target, message)| target == "vorn::query" && message.contains("SELECT 40 + ?")
        ),
        "{records:#?}"
    );
    assert!(records
        .iter()
        .all(|(_, _, message)| !message.contains("native-pass")));
}
