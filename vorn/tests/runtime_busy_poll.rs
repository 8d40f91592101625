//! The C++ runtime with its I/O thread polling after each event
//! (`set_runtime_busy_poll`), in a process of its own since it is set before
//! the runtime starts: statements on a connection and on a pool are answered
//! as usual, the setting is refused once the runtime runs, and a runtime
//! with nothing to do stops polling and sleeps.

#[macro_use]
mod common;

use std::time::{Duration, Instant};

use vorn::mysql::{set_runtime_busy_poll, MySqlConnection, MySqlPoolOptions};
use vorn::Row as _;

/// CPU time of this process so far (user and system).
fn cpu_time() -> Duration {
    let stat = std::fs::read_to_string("/proc/self/stat").unwrap();
    // Fields after the command name, which is in parentheses.
    let fields: Vec<&str> = stat
        .rsplit_once(')')
        .unwrap()
        .1
        .split_whitespace()
        .collect();
    let ticks: u64 = fields[11].parse::<u64>().unwrap() + fields[12].parse::<u64>().unwrap();
    // The kernel's USER_HZ is 100 on every Linux target.
    Duration::from_millis(ticks * 10)
}

#[test]
fn a_polling_runtime_answers_statements_and_sleeps_when_idle() {
    let url = require_server!(common::native_url(""));
    assert!(set_runtime_busy_poll(Duration::from_micros(300)));
    tokio::runtime::Builder::new_multi_thread()
        .worker_threads(2)
        .enable_all()
        .build()
        .unwrap()
        .block_on(async {
            let mut conn = MySqlConnection::connect(&url).await.unwrap();
            for i in 0..200i64 {
                let row = vorn::query("SELECT ? + 1")
                    .bind(i)
                    .fetch_one(&mut conn)
                    .await
                    .unwrap();
                assert_eq!(row.try_get::<i64, _>(0).unwrap(), i + 1);
            }
            let pool = MySqlPoolOptions::new()
                .max_connections(3)
                .connect(&url)
                .await
                .unwrap();
            let tasks: Vec<_> = (0..12i64)
                .map(|task| {
                    let pool = pool.clone();
                    tokio::spawn(async move {
                        for step in 0..20i64 {
                            let n: i64 = vorn::query_scalar("SELECT ? * 100 + ?")
                                .bind(task)
                                .bind(step)
                                .fetch_one(&pool)
                                .await
                                .unwrap();
                            assert_eq!(n, task * 100 + step);
                        }
                    })
                })
                .collect();
            for task in tasks {
                task.await.unwrap();
            }
            // Running now: the setting is refused.
            assert!(!set_runtime_busy_poll(Duration::ZERO));

            // Idle: the I/O thread polls for 300 µs after the last event,
            // then sleeps, so a second of nothing costs next to no CPU
            // (a thread that kept polling would cost the whole second).
            conn.ping().await.unwrap();
            let (cpu, wall) = (cpu_time(), Instant::now());
            tokio::time::sleep(Duration::from_secs(1)).await;
            let spent = cpu_time() - cpu;
            assert!(
                spent < Duration::from_millis(400),
                "{spent:?} of CPU in {:?} idle",
                wall.elapsed()
            );
            pool.close().await;
            conn.close().await.unwrap();
        });
}
