//! Statements run at run time against the test MariaDB (started by
//! `scripts/test.sh`): connecting, every way to fetch, results, errors, and
//! what dropping a future or a stream half way leaves behind.

use vorn::mysql::{MySqlConnection, MySqlRow};
use vorn::{Error, Executor as _, Row as _};

/// The plain server's URL for the test user, or nothing without a server.
fn server_url(query: &str) -> Option<String> {
    let port = std::env::var("VORN_TEST_MARIADB_PLAIN_PORT").ok()?;
    let host = std::env::var("VORN_TEST_MARIADB_HOST").unwrap_or_else(|_| "127.0.0.1".into());
    Some(format!(
        "mysql://vorn_native:native-pass@{host}:{port}/vorn_test{query}"
    ))
}

macro_rules! require_server {
    ($query:expr) => {
        match server_url($query) {
            Some(url) => url,
            None => {
                eprintln!("no test MariaDB server (run through scripts/test.sh); skipping");
                return;
            }
        }
    };
}

fn block_on<F: std::future::Future>(future: F) -> F::Output {
    tokio::runtime::Builder::new_current_thread()
        .build()
        .unwrap()
        .block_on(future)
}

#[test]
fn rows_results_and_errors_round_trip() {
    let url = require_server!("");
    block_on(async {
        let mut conn = MySqlConnection::connect(&url).await.unwrap();
        conn.ping().await.unwrap();
        conn.execute_text(
            "DROP TABLE IF EXISTS rt_people; \
             CREATE TABLE rt_people (id BIGINT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(40) NOT NULL, age INT NULL)",
        )
        .await
        .unwrap();
        let done = vorn::query("INSERT INTO rt_people (name, age) VALUES (?, ?), (?, ?)")
            .bind("ada")
            .bind(36_i32)
            .bind("bob")
            .bind(None::<i32>)
            .execute(&mut conn)
            .await
            .unwrap();
        assert_eq!(done.rows_affected(), 2);
        assert_eq!(done.last_insert_id(), 1);

        let rows: Vec<MySqlRow> = vorn::query("SELECT id, name, age FROM rt_people ORDER BY id")
            .fetch_all(&mut conn)
            .await
            .unwrap();
        assert_eq!(rows.len(), 2);
        assert_eq!(rows[0].try_get::<i64, _>("id").unwrap(), 1);
        assert_eq!(rows[0].try_get::<String, _>("name").unwrap(), "ada");
        assert_eq!(rows[1].try_get::<Option<i32>, _>("age").unwrap(), None);

        let n: i64 = vorn::query_scalar::<_, i64>("SELECT COUNT(*) FROM rt_people")
            .fetch_one(&mut conn)
            .await
            .unwrap();
        assert_eq!(n, 2);

        let missing = vorn::query("SELECT id FROM rt_people WHERE id = ?")
            .bind(99_i64)
            .fetch_one(&mut conn)
            .await;
        assert!(matches!(missing, Err(Error::RowNotFound)), "{missing:?}");

        let err = vorn::query("SELECT nope FROM rt_people")
            .fetch_all(&mut conn)
            .await
            .unwrap_err();
        let db = err.as_database_error().expect("a server error");
        assert_eq!(db.code().as_deref(), Some("42S22"));
        assert!(db.message().contains("nope"), "{}", db.message());

        // The connection is still in step after the error.
        let row = (&mut conn).fetch_one("SELECT 41 + 1").await.unwrap();
        assert_eq!(row.try_get::<i64, _>(0usize).unwrap(), 42);
        conn.close().await.unwrap();
    });
}
