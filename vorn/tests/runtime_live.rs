//! Statements run at run time against the test MariaDB (started by
//! `scripts/test.sh`): connecting, every way to fetch, results, errors, and
//! what dropping a future or a stream half way leaves behind.

#[macro_use]
mod common;

use common::block_on;
use vorn::mysql::{MySqlConnection, MySqlRow};
use vorn::{Error, Executor as _, Row as _};

#[test]
fn rows_results_and_errors_round_trip() {
    let url = require_server!(common::native_url(""));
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

/// A fresh connection to the plain server.
async fn connect() -> MySqlConnection {
    MySqlConnection::connect(&common::native_url("").unwrap())
        .await
        .unwrap()
}

#[test]
fn every_host_type_round_trips_through_bind() {
    let _ = require_server!(common::native_url(""));
    block_on(async {
        let mut conn = connect().await;
        conn.execute_text(
            "DROP TABLE IF EXISTS rt_types; CREATE TABLE rt_types (k INT PRIMARY KEY, \
             ti TINYINT, tu TINYINT UNSIGNED, si SMALLINT, su SMALLINT UNSIGNED, \
             ii INT, iu INT UNSIGNED, bi BIGINT, bu BIGINT UNSIGNED, f FLOAT, d DOUBLE, \
             b BOOLEAN, s VARCHAR(20), t TEXT, bl LONGBLOB) CHARACTER SET utf8mb4",
        )
        .await
        .unwrap();
        type Values = (
            (
                Option<i8>,
                Option<u8>,
                Option<i16>,
                Option<u16>,
                Option<i32>,
                Option<u32>,
                Option<i64>,
                Option<u64>,
            ),
            Option<f32>,
            Option<f64>,
            Option<bool>,
            Option<String>,
            Option<String>,
            Option<Vec<u8>>,
        );
        let cases: [(i32, Values); 4] = [
            (
                1,
                (
                    (
                        Some(i8::MIN),
                        Some(0),
                        Some(i16::MIN),
                        Some(0),
                        Some(i32::MIN),
                        Some(0),
                        Some(i64::MIN),
                        Some(0),
                    ),
                    Some(f32::MIN),
                    Some(f64::MIN),
                    Some(false),
                    Some(String::new()),
                    Some(String::new()),
                    Some(Vec::new()),
                ),
            ),
            (
                2,
                (
                    (
                        Some(i8::MAX),
                        Some(u8::MAX),
                        Some(i16::MAX),
                        Some(u16::MAX),
                        Some(i32::MAX),
                        Some(u32::MAX),
                        Some(i64::MAX),
                        Some(u64::MAX),
                    ),
                    Some(f32::MAX),
                    Some(f64::MAX),
                    Some(true),
                    Some("😀 ünï".into()),
                    Some("🦀".repeat(1000)),
                    Some(vec![0, 255, 1, 254]),
                ),
            ),
            (
                3,
                (
                    (
                        Some(0),
                        Some(0),
                        Some(0),
                        Some(0),
                        Some(0),
                        Some(0),
                        Some(0),
                        Some(0),
                    ),
                    Some(0.0),
                    Some(0.0),
                    Some(false),
                    Some("0".into()),
                    Some("\0".into()),
                    Some(vec![0]),
                ),
            ),
            (
                4,
                (
                    (None, None, None, None, None, None, None, None),
                    None,
                    None,
                    None,
                    None,
                    None,
                    None,
                ),
            ),
        ];
        for (k, v) in &cases {
            let v = v.clone();
            vorn::query(
                "INSERT INTO rt_types VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            )
            .bind(*k)
            .bind(v.0 .0)
            .bind(v.0 .1)
            .bind(v.0 .2)
            .bind(v.0 .3)
            .bind(v.0 .4)
            .bind(v.0 .5)
            .bind(v.0 .6)
            .bind(v.0 .7)
            .bind(v.1)
            .bind(v.2)
            .bind(v.3)
            .bind(v.4)
            .bind(v.5)
            .bind(v.6)
            .execute(&mut conn)
            .await
            .unwrap();
        }
        for (k, expected) in &cases {
            let row = vorn::query("SELECT ti, tu, si, su, ii, iu, bi, bu, f, d, b, s, t, bl FROM rt_types WHERE k = ?")
                .bind(*k)
                .fetch_one(&mut conn)
                .await
                .unwrap();
            let got: Values = (
                (
                    row.try_get(0usize).unwrap(),
                    row.try_get(1usize).unwrap(),
                    row.try_get(2usize).unwrap(),
                    row.try_get(3usize).unwrap(),
                    row.try_get(4usize).unwrap(),
                    row.try_get(5usize).unwrap(),
                    row.try_get(6usize).unwrap(),
                    row.try_get(7usize).unwrap(),
                ),
                row.try_get(8usize).unwrap(),
                row.try_get(9usize).unwrap(),
                row.try_get(10usize).unwrap(),
                row.try_get(11usize).unwrap(),
                row.try_get(12usize).unwrap(),
                row.try_get(13usize).unwrap(),
            );
            assert_eq!(&got, expected, "row {k}");
        }
        // The same values read in the text protocol.
        let text = (&mut conn)
            .fetch_one("SELECT bu, s, bl, ti FROM rt_types WHERE k = 2")
            .await
            .unwrap();
        assert_eq!(text.try_get::<u64, _>(0usize).unwrap(), u64::MAX);
        assert_eq!(text.try_get::<String, _>(1usize).unwrap(), "😀 ünï");
        assert_eq!(
            text.try_get::<Vec<u8>, _>(2usize).unwrap(),
            [0, 255, 1, 254]
        );
        assert_eq!(text.try_get::<i8, _>(3usize).unwrap(), i8::MAX);
    });
}

#[test]
fn a_blob_larger_than_one_packet_round_trips() {
    let _ = require_server!(common::native_url(""));
    block_on(async {
        let mut conn = connect().await;
        conn.execute_text(
            "DROP TABLE IF EXISTS rt_blob; CREATE TABLE rt_blob (id INT PRIMARY KEY, data LONGBLOB)",
        )
        .await
        .unwrap();
        let blob: Vec<u8> = (0..20 * 1024 * 1024u32).map(|i| (i % 251) as u8).collect();
        vorn::query("INSERT INTO rt_blob VALUES (1, ?)")
            .bind(&blob[..])
            .execute(&mut conn)
            .await
            .unwrap();
        let back: Vec<u8> =
            vorn::query_scalar::<_, Vec<u8>>("SELECT data FROM rt_blob WHERE id = 1")
                .fetch_one(&mut conn)
                .await
                .unwrap();
        assert!(
            back == blob,
            "the blob came back changed ({} bytes)",
            back.len()
        );
        let text = (&mut conn)
            .fetch_one("SELECT data FROM rt_blob")
            .await
            .unwrap();
        assert!(text.try_get::<Vec<u8>, _>(0usize).unwrap() == blob);
    });
}

#[test]
fn several_result_sets_and_an_error_mid_result() {
    let _ = require_server!(common::native_url(""));
    block_on(async {
        let mut conn = connect().await;
        conn.execute_text(
            "DROP PROCEDURE IF EXISTS rt_two; \
             CREATE PROCEDURE rt_two() BEGIN SELECT 1 AS a; SELECT 'x' AS b, 2 AS c; END",
        )
        .await
        .unwrap();
        conn.execute_text(
            "DROP PROCEDURE IF EXISTS rt_same; \
             CREATE PROCEDURE rt_same(n INT) BEGIN SELECT n AS a; SELECT n + 1 AS a; END",
        )
        .await
        .unwrap();
        use vorn::Either;
        // Each result set's rows, as column names and values; a statement
        // run again may get its result sets without their definitions.
        async fn shape(
            conn: &mut MySqlConnection,
            sql: &str,
            argument: Option<i32>,
        ) -> Vec<String> {
            let mut query = vorn::query(sql);
            if let Some(argument) = argument {
                query = query.bind(argument);
            }
            let mut stream = conn.fetch_many(query);
            let mut shape = Vec::new();
            while let Some(item) = futures::StreamExt::next(&mut stream).await {
                shape.push(match item.unwrap() {
                    Either::Right(row) => {
                        let names: Vec<&str> = row.columns().iter().map(|c| c.name()).collect();
                        let value: String = if names[0] == "b" {
                            row.try_get::<String, _>(0usize).unwrap()
                        } else {
                            row.try_get::<i64, _>(0usize).unwrap().to_string()
                        };
                        format!("{} {value}", names.join(","))
                    }
                    Either::Left(_) => "done".into(),
                });
            }
            shape
        }
        for round in 0..3_i32 {
            assert_eq!(
                shape(&mut conn, "CALL rt_two()", None).await,
                ["a 1", "done", "b,c x", "done", "done"],
                "round {round}"
            );
            let n = round.to_string();
            let next = (round + 1).to_string();
            assert_eq!(
                shape(&mut conn, "CALL rt_same(?)", Some(round)).await,
                [
                    format!("a {n}"),
                    "done".into(),
                    format!("a {next}"),
                    "done".into(),
                    "done".into()
                ],
                "round {round}"
            );
        }

        // Text statements: each result, summed.
        conn.execute_text("DROP TABLE IF EXISTS rt_multi; CREATE TABLE rt_multi (id INT AUTO_INCREMENT PRIMARY KEY, v INT)")
            .await
            .unwrap();
        let done = conn
            .execute_text(
                "INSERT INTO rt_multi (v) VALUES (1), (2); INSERT INTO rt_multi (v) VALUES (3)",
            )
            .await
            .unwrap();
        assert_eq!((done.rows_affected(), done.last_insert_id()), (3, 3));

        // The server fails on the second row, after sending the first.
        let err = vorn::query(
            "SELECT IF(id = 2, (SELECT 1 UNION SELECT 2), id) FROM rt_multi ORDER BY id",
        )
        .fetch_all(&mut conn)
        .await
        .unwrap_err();
        assert_eq!(common::sql_state(&err).as_deref(), Some("21000"), "{err}");
        let n: i64 = vorn::query_scalar::<_, i64>("SELECT COUNT(*) FROM rt_multi")
            .fetch_one(&mut conn)
            .await
            .unwrap();
        assert_eq!(n, 3);
    });
}

#[test]
fn dropped_futures_and_half_read_streams_leave_the_connection_in_step() {
    let _ = require_server!(common::native_url(""));
    block_on(async {
        let mut conn = connect().await;
        for round in 0..3 {
            // A future polled once, then dropped, with rows still coming.
            {
                let mut future = std::pin::pin!(
                    vorn::query("SELECT seq FROM seq_1_to_50000").fetch_all(&mut conn)
                );
                let _ = futures::poll!(future.as_mut());
            }
            // A stream of which three rows are read.
            {
                let mut rows = vorn::query("SELECT seq, REPEAT('x', 100) FROM seq_1_to_20000")
                    .fetch(&mut conn);
                for expected in 1..=3 {
                    let row = futures::StreamExt::next(&mut rows).await.unwrap().unwrap();
                    assert_eq!(row.try_get::<u64, _>(0usize).unwrap(), expected);
                }
            }
            // A future dropped before its first poll.
            drop(vorn::query("SELECT 1").fetch_all(&mut conn));
            let n: i64 = vorn::query_scalar::<_, i64>("SELECT ? * 2")
                .bind(21_i64 + round)
                .fetch_one(&mut conn)
                .await
                .unwrap();
            assert_eq!(n, 42 + 2 * round);
        }
        conn.close().await.unwrap();
    });
}

#[test]
fn the_statement_cache_closes_what_it_pushes_out() {
    let url = require_server!(common::native_url("?statement-cache-capacity=2"));
    block_on(async {
        let mut conn = MySqlConnection::connect(&url).await.unwrap();
        let statements = ["SELECT ? + 1", "SELECT ? + 2", "SELECT ? + 3"];
        for round in 0..4_i64 {
            for (i, sql) in statements.iter().enumerate() {
                let n: i64 = vorn::query_scalar::<_, i64>(sql)
                    .bind(round)
                    .fetch_one(&mut conn)
                    .await
                    .unwrap();
                assert_eq!(n, round + i as i64 + 1, "{sql}");
            }
        }
        let status = (&mut conn)
            .fetch_all(
                "SHOW SESSION STATUS WHERE Variable_name IN ('Com_stmt_prepare', 'Com_stmt_close')",
            )
            .await
            .unwrap();
        let count = |name: &str| -> i64 {
            status
                .iter()
                .find(|row| row.try_get::<String, _>(0usize).unwrap() == name)
                .map(|row| row.try_get::<String, _>(1usize).unwrap().parse().unwrap())
                .unwrap()
        };
        // A cycle of three through two places misses every time.
        assert_eq!(count("Com_stmt_prepare"), 12);
        assert!(count("Com_stmt_prepare") - count("Com_stmt_close") <= 2);
    });
}

#[test]
fn a_cached_statement_reports_the_columns_each_execution_returns() {
    let _ = require_server!(common::native_url(""));
    block_on(async {
        let mut conn = connect().await;
        // One prepared statement; its result column's type, name length and
        // flags follow the argument bound, so the definitions differ from
        // one execution to the next, and repeat.
        let sql = "SELECT ? AS v";
        for round in 0..2 {
            let int = vorn::query(sql)
                .bind(7_i64)
                .fetch_one(&mut conn)
                .await
                .unwrap();
            assert_eq!(int.try_get::<i64, _>("v").unwrap(), 7, "round {round}");
            let text = vorn::query(sql)
                .bind("seven")
                .fetch_one(&mut conn)
                .await
                .unwrap();
            assert_eq!(
                text.try_get::<String, _>("v").unwrap(),
                "seven",
                "round {round}"
            );
            assert!(text.try_get::<i64, _>("v").is_err(), "round {round}");
        }
        // More column lists in turn than the connection keeps of them.
        for round in 0..2 {
            for n in 0..6 {
                let sql = format!("SELECT ? AS c{n}, ? AS d");
                let row = vorn::query(&sql)
                    .bind(n)
                    .bind(round)
                    .fetch_one(&mut conn)
                    .await
                    .unwrap();
                let names: Vec<&str> = row.columns().iter().map(|c| c.name()).collect();
                assert_eq!(names, [format!("c{n}").as_str(), "d"], "round {round}");
                assert_eq!(row.try_get::<i32, _>(0usize).unwrap(), n);
            }
        }
        let table = "runtime_live_columns";
        conn.execute_text(&format!(
            "DROP TABLE IF EXISTS {table}; CREATE TABLE {table} (a INT NOT NULL); INSERT INTO {table} VALUES (1)"
        ))
        .await
        .unwrap();
        // The same statement after each change of the table, twice: the
        // server sends the new definitions once, then leaves them out.
        // With an argument: after a change the server prepares the statement
        // again itself and must keep the types it was sent, as the next
        // execution leaves them out.
        let select = format!("SELECT * FROM {table} WHERE a = ?");
        let steps: [(&str, &[&str], bool); 4] = [
            ("", &["a"], false),
            (
                "ADD COLUMN b VARCHAR(10) NOT NULL DEFAULT 'x'",
                &["a", "b"],
                false,
            ),
            ("MODIFY COLUMN a VARCHAR(10) NOT NULL", &["a", "b"], true),
            ("DROP COLUMN b", &["a"], true),
        ];
        for (change, names, a_is_text) in steps {
            if !change.is_empty() {
                conn.execute_text(&format!("ALTER TABLE {table} {change}"))
                    .await
                    .unwrap();
            }
            for run in 0..2 {
                let row = vorn::query(&select)
                    .bind(1_i32)
                    .fetch_one(&mut conn)
                    .await
                    .unwrap();
                let seen: Vec<&str> = row.columns().iter().map(|c| c.name()).collect();
                assert_eq!(seen, names, "{change:?}, run {run}");
                if a_is_text {
                    assert_eq!(row.try_get::<String, _>("a").unwrap(), "1", "{change:?}");
                    assert!(row.try_get::<i32, _>("a").is_err(), "{change:?}");
                } else {
                    assert_eq!(row.try_get::<i32, _>("a").unwrap(), 1, "{change:?}");
                }
                if names.len() == 2 {
                    assert_eq!(row.try_get::<String, _>("b").unwrap(), "x", "{change:?}");
                }
            }
        }
        conn.execute_text(&format!("DROP TABLE {table}"))
            .await
            .unwrap();
    });
}

#[test]
fn parameter_types_and_column_definitions_are_sent_when_they_change() {
    let _ = require_server!(common::native_url(""));
    block_on(async {
        let mut conn = connect().await;
        // One statement, its argument's type changing between executions
        // (and staying for one): the value bytes are read with the types the
        // server has, so types left out when they differ read wrongly (an
        // unsigned maximum as -1, text as a number).
        #[derive(Clone, Copy, Debug)]
        enum Arg {
            I(i64),
            Null,
            Text(&'static str),
            U(u64),
        }
        let sql = "SELECT CONCAT('', ?) AS v";
        let run = |arg: Arg| {
            let query = vorn::query(sql);
            let query = match arg {
                Arg::I(v) => query.bind(v),
                Arg::Null => query.bind(None::<i64>),
                Arg::Text(v) => query.bind(v),
                Arg::U(v) => query.bind(v),
            };
            query
        };
        let cases = [
            (Arg::I(-7), Some("-7")),
            (Arg::I(8), Some("8")),
            (Arg::Null, None),
            (Arg::I(9), Some("9")),
            (Arg::Text("seven"), Some("seven")),
            (Arg::Text("eight"), Some("eight")),
            (Arg::U(u64::MAX), Some("18446744073709551615")),
            (Arg::U(u64::MAX - 1), Some("18446744073709551614")),
            (Arg::Null, None),
            (Arg::I(-1), Some("-1")),
        ];
        for (arg, expected) in cases {
            let row = run(arg).fetch_one(&mut conn).await.unwrap();
            let got = row.try_get::<Option<String>, _>("v").unwrap();
            assert_eq!(got.as_deref(), expected, "{arg:?}");
        }

        // What goes over the wire, from the server's counters for this
        // session (each reading itself one execution of the same statement).
        async fn counter(conn: &mut MySqlConnection, name: &str) -> i64 {
            let row = (&mut *conn)
                .fetch_one(vorn::query("SHOW SESSION STATUS WHERE Variable_name = ?").bind(name))
                .await
                .unwrap();
            row.try_get::<String, _>(1usize).unwrap().parse().unwrap()
        }
        let mut received = Vec::new();
        let mut sent = Vec::new();
        for arg in [
            Arg::I(1),
            Arg::I(2),
            Arg::U(3),
            Arg::U(4),
            Arg::Text("a"),
            Arg::Text("b"),
        ] {
            run(arg).fetch_one(&mut conn).await.unwrap();
            received.push(counter(&mut conn, "Bytes_received").await);
            sent.push(counter(&mut conn, "Bytes_sent").await);
        }
        let step = |counts: &[i64], i: usize| counts[i] - counts[i - 1];
        // The same types again: two bytes of type fewer than after a change.
        assert_eq!(step(&received, 2) - step(&received, 1), 2, "{received:?}");
        assert_eq!(step(&received, 3), step(&received, 1), "{received:?}");
        // A result column whose type followed the argument's is described
        // again; the same one again is not (a definition is over 20 bytes).
        assert!(step(&sent, 4) >= step(&sent, 5) + 20, "{sent:?}");
    });
}

#[test]
fn futures_run_on_any_executor_and_move_between_threads() {
    fn assert_send<T: Send>(value: T) -> T {
        value
    }
    let url = require_server!(common::native_url(""));
    // tokio, several threads: the connection and its futures move into a task.
    tokio::runtime::Builder::new_multi_thread()
        .worker_threads(2)
        .enable_io()
        .build()
        .unwrap()
        .block_on(async {
            let mut conn = assert_send(MySqlConnection::connect(&url)).await.unwrap();
            let task = tokio::spawn(async move {
                let rows =
                    assert_send(vorn::query("SELECT seq FROM seq_1_to_1000").fetch_all(&mut conn))
                        .await
                        .unwrap();
                assert_send(conn.ping()).await.unwrap();
                rows.len()
            });
            assert_eq!(task.await.unwrap(), 1000);
        });
    // The futures crate's executor and the crate's own.
    futures::executor::block_on(async {
        let mut conn = MySqlConnection::connect(&url).await.unwrap();
        let one: i64 = vorn::query_scalar::<_, i64>("SELECT 1")
            .fetch_one(&mut conn)
            .await
            .unwrap();
        assert_eq!(one, 1);
    });
    vorn::test_block_on(async {
        let mut conn = MySqlConnection::connect(&url).await.unwrap();
        assert!(vorn::query("SELECT 1 FROM seq_1_to_3 WHERE seq > 5")
            .fetch_optional(&mut conn)
            .await
            .unwrap()
            .is_none());
    });
}

#[test]
fn tls_with_verified_identity_and_the_unix_socket() {
    let Ok(port) = std::env::var("VORN_TEST_MARIADB_PORT") else {
        eprintln!("{}", common::NO_SERVER);
        return;
    };
    let certs = std::env::var("VORN_TEST_CERTS").unwrap();
    let socket = std::env::var("VORN_TEST_MARIADB_PLAIN_SOCKET").unwrap();
    let tls = format!(
        "mysql://vorn_ssl:ssl-pass@localhost:{port}/vorn_test?ssl-mode=VERIFY_IDENTITY&ssl-ca={certs}/ca.pem"
    );
    let unix = format!("mysql://vorn_native:native-pass@localhost/vorn_test?socket={socket}");
    block_on(async {
        let mut conn = MySqlConnection::connect(&tls).await.unwrap();
        let cipher = (&mut conn)
            .fetch_one("SHOW SESSION STATUS LIKE 'Ssl_cipher'")
            .await
            .unwrap();
        assert!(!cipher.try_get::<String, _>(1usize).unwrap().is_empty());
        let n: i64 = vorn::query_scalar::<_, i64>("SELECT ?")
            .bind(5_i64)
            .fetch_one(&mut conn)
            .await
            .unwrap();
        assert_eq!(n, 5);

        let mut conn = MySqlConnection::connect(&unix).await.unwrap();
        let n: i64 = vorn::query_scalar::<_, i64>("SELECT ?")
            .bind(6_i64)
            .fetch_one(&mut conn)
            .await
            .unwrap();
        assert_eq!(n, 6);
        conn.close().await.unwrap();
    });
}

#[test]
fn connection_failures_are_typed_errors() {
    let _ = require_server!(common::native_url(""));
    block_on(async {
        let bad = "mysql://vorn_native:wrong-pass@127.0.0.1:1/vorn_test";
        let err = MySqlConnection::connect(bad).await.unwrap_err();
        assert!(matches!(err, Error::Io(_)), "{err:?}");
        let err = MySqlConnection::connect("mysql://u@h/db?ssl-mode=sometimes")
            .await
            .unwrap_err();
        assert!(matches!(err, Error::Configuration(_)), "{err:?}");
        let url = common::native_url("")
            .unwrap()
            .replace("native-pass", "wrong-pass");
        let err = MySqlConnection::connect(&url).await.unwrap_err();
        assert_eq!(
            err.as_database_error().unwrap().code().as_deref(),
            Some("28000")
        );
        assert!(!format!("{err} {err:?}").contains("wrong-pass"));
        // An argument count the statement does not take is refused before
        // anything is sent; the connection stays usable.
        let mut conn = connect().await;
        let err = vorn::query("SELECT ?")
            .fetch_all(&mut conn)
            .await
            .unwrap_err();
        assert!(matches!(err, Error::InvalidArgument(_)), "{err:?}");
        conn.ping().await.unwrap();
    });
}
