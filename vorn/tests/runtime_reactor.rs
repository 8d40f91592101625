//! Cached prepared statements with a reactor installed
//! (`vorn::mysql::set_reactor`, here tokio's, as an application would write
//! it): the same cases under tokio (current-thread and multi-thread, where
//! the task's thread reads the answers; a runtime without its I/O driver,
//! where the reactor declines) and under `futures::executor::block_on`,
//! which has no reactor of its own (the C++ runtime's I/O thread reads and
//! hands over as without one). Each case runs the statement once first, so
//! that it is in the cache and the next executions take the fast path where
//! there is one.

#[macro_use]
mod common;

use std::cell::Cell;
use std::future::Future;
use std::os::fd::OwnedFd;
use std::pin::Pin;
use std::sync::atomic::{AtomicUsize, Ordering};
use std::task::{Context, Poll};

use tokio::io::unix::AsyncFd;
use vorn::mysql::{MySqlConnection, Reactor, ReactorRegistration};

/// Answers read on a task's thread.
static READ_HERE: AtomicUsize = AtomicUsize::new(0);

thread_local! {
    /// Sockets registered, and answers read, by tasks on this thread.
    static REGISTERED_ON_THIS_THREAD: Cell<usize> = const { Cell::new(0) };
    static READ_ON_THIS_THREAD: Cell<usize> = const { Cell::new(0) };
}

struct Tokio;

struct Registered {
    runtime: tokio::runtime::Id,
    fd: AsyncFd<OwnedFd>,
}

impl Reactor for Tokio {
    fn register(&self, fd: OwnedFd) -> Option<Box<dyn ReactorRegistration>> {
        let runtime = tokio::runtime::Handle::try_current().ok()?.id();
        // A runtime built without its I/O driver panics here, and tokio has
        // no way to ask first.
        let fd = std::panic::catch_unwind(move || {
            // SAFETY: the registration owns the descriptor and closes it
            // only when dropped, after deregistering it.
            unsafe { AsyncFd::register_with_interest(fd, tokio::io::Interest::READABLE) }
        })
        .ok()?
        .ok()?;
        REGISTERED_ON_THIS_THREAD.with(|n| n.set(n.get() + 1));
        Some(Box::new(Registered { runtime, fd }))
    }
}

impl ReactorRegistration for Registered {
    fn is_current(&self) -> bool {
        tokio::runtime::Handle::try_current().is_ok_and(|h| h.id() == self.runtime)
    }
    fn poll_read(
        &self,
        cx: &mut Context<'_>,
        read: &mut dyn FnMut() -> bool,
    ) -> Poll<std::io::Result<()>> {
        let mut ready = std::task::ready!(self.fd.poll_read_ready(cx))?;
        READ_HERE.fetch_add(1, Ordering::Relaxed);
        READ_ON_THIS_THREAD.with(|n| n.set(n.get() + 1));
        if read() {
            ready.clear_ready();
        }
        Poll::Ready(Ok(()))
    }
}

type Case = fn(String) -> Pin<Box<dyn Future<Output = ()> + Send>>;

/// Runs `case` on each executor.
fn on_every_executor(case: Case) {
    let url = require_server!(common::native_url(""));
    // Once per process; the tests of this file share it.
    vorn::mysql::set_reactor(Tokio);
    let before = READ_HERE.load(Ordering::Relaxed);
    tokio::runtime::Builder::new_current_thread()
        .enable_all()
        .build()
        .unwrap()
        .block_on(case(url.clone()));
    assert!(
        READ_HERE.load(Ordering::Relaxed) > before,
        "no answer was read on the task's thread"
    );
    tokio::runtime::Builder::new_multi_thread()
        .worker_threads(2)
        .enable_all()
        .build()
        .unwrap()
        .block_on({
            let url = url.clone();
            async move { tokio::spawn(case(url)).await }
        })
        .unwrap();
    tokio::runtime::Builder::new_current_thread()
        .build()
        .unwrap()
        .block_on(case(url.clone()));
    futures::executor::block_on(case(url));
}

async fn point(conn: &mut MySqlConnection, key: i64) -> i64 {
    vorn::query_scalar::<_, i64>("SELECT ? * 2")
        .bind(key)
        .fetch_one(conn)
        .await
        .unwrap()
}

#[test]
fn dropped_futures_leave_the_connection_in_step() {
    on_every_executor(|url| {
        Box::pin(async move {
            let mut conn = MySqlConnection::connect(&url).await.unwrap();
            assert_eq!(point(&mut conn, 1).await, 2);
            for round in 0..20_i64 {
                // Polled once: written, answer not read yet.
                {
                    let mut future = std::pin::pin!(vorn::query_scalar::<_, i64>("SELECT ? * 2")
                        .bind(1000 + round)
                        .fetch_one(&mut conn));
                    let _ = futures::poll!(future.as_mut());
                }
                // Dropped with part of its answer read: the first of three rows.
                {
                    let mut rows = vorn::query("SELECT seq FROM seq_1_to_3 WHERE seq > ?")
                        .bind(0_i64)
                        .fetch(&mut conn);
                    let first = futures::StreamExt::next(&mut rows).await.unwrap().unwrap();
                    assert_eq!(vorn::Row::try_get::<u64, _>(&first, 0usize).unwrap(), 1);
                }
                // Written, then dropped before its first poll.
                drop(
                    vorn::query_scalar::<_, i64>("SELECT ? * 2")
                        .bind(7_i64)
                        .fetch_one(&mut conn),
                );
                assert_eq!(point(&mut conn, round).await, 2 * round);
            }
            conn.close().await.unwrap();
        })
    });
}

#[test]
fn server_errors_end_the_statement_and_keep_the_connection() {
    on_every_executor(|url| {
        Box::pin(async move {
            let mut conn = MySqlConnection::connect(&url).await.unwrap();
            conn.execute_text(
                "CREATE TABLE IF NOT EXISTS rr_keys (id BIGINT PRIMARY KEY); DELETE FROM rr_keys",
            )
            .await
            .unwrap();
            let insert = |id: i64| vorn::query("INSERT INTO rr_keys (id) VALUES (?)").bind(id);
            insert(1).execute(&mut conn).await.unwrap();
            for round in 0..5_i64 {
                // An error instead of the statement's OK packet.
                let err = insert(1).execute(&mut conn).await.unwrap_err();
                assert_eq!(common::sql_state(&err).as_deref(), Some("23000"), "{err}");
                // An error after the first row.
                let err = vorn::query(
                    "SELECT IF(seq = 2, (SELECT 1 UNION SELECT 2), seq) FROM seq_1_to_3 WHERE seq > ?",
                )
                .bind(0_i64)
                .fetch_all(&mut conn)
                .await
                .unwrap_err();
                assert_eq!(common::sql_state(&err).as_deref(), Some("21000"), "{err}");
                assert_eq!(point(&mut conn, round).await, 2 * round);
            }
            conn.close().await.unwrap();
        })
    });
}

#[test]
fn a_connection_moves_between_small_and_large_answers() {
    on_every_executor(|url| {
        Box::pin(async move {
            let mut conn = MySqlConnection::connect(&url).await.unwrap();
            let many = |n: i64| {
                vorn::query_scalar::<_, i64>(
                    "SELECT CAST(seq AS SIGNED) FROM seq_1_to_100000 WHERE seq <= ?",
                )
                .bind(n)
            };
            let blob = |n: i64| vorn::query_scalar::<_, Vec<u8>>("SELECT REPEAT('b', ?)").bind(n);
            assert_eq!(many(1).fetch_all(&mut conn).await.unwrap(), [1]);
            assert_eq!(blob(1).fetch_one(&mut conn).await.unwrap(), b"b");
            for round in 0..3_i64 {
                // Many rows after a point select, and a point select after them.
                let rows = many(50_000 + round).fetch_all(&mut conn).await.unwrap();
                assert_eq!(rows.len() as i64, 50_000 + round);
                assert_eq!(
                    rows.iter().sum::<i64>(),
                    (50_000 + round) * (50_001 + round) / 2
                );
                assert_eq!(point(&mut conn, round).await, 2 * round);
                // One row larger than the socket's buffer.
                let big = blob(300_000 + round).fetch_one(&mut conn).await.unwrap();
                assert_eq!(big.len() as i64, 300_000 + round);
                assert!(big.iter().all(|&b| b == b'b'));
                // A text statement in between, then the cached ones again.
                assert_eq!(conn.execute_text("DO 1").await.unwrap().rows_affected(), 0);
                assert_eq!(many(2).fetch_all(&mut conn).await.unwrap(), [1, 2]);
                // Half of a large answer read, then dropped.
                {
                    let mut rows = many(20_000).fetch(&mut conn);
                    for expected in 1..=300 {
                        let row = futures::StreamExt::next(&mut rows).await.unwrap().unwrap();
                        assert_eq!(row, expected);
                    }
                }
                assert_eq!(point(&mut conn, round + 1).await, 2 * round + 2);
            }
            conn.close().await.unwrap();
        })
    });
}

#[test]
fn a_pool_runs_cached_statements_from_many_tasks() {
    let url = require_server!(common::native_url(""));
    tokio::runtime::Builder::new_multi_thread()
        .worker_threads(3)
        .enable_all()
        .build()
        .unwrap()
        .block_on(async move {
            let pool = vorn::mysql::MySqlPoolOptions::new()
                .max_connections(4)
                .connect(&url)
                .await
                .unwrap();
            let tasks: Vec<_> = (0..16_i64)
                .map(|task| {
                    let pool = pool.clone();
                    tokio::spawn(async move {
                        for i in 0..50_i64 {
                            let key = task * 1000 + i;
                            let n: i64 = vorn::query_scalar::<_, i64>("SELECT ? * 2")
                                .bind(key)
                                .fetch_one(&pool)
                                .await
                                .unwrap();
                            assert_eq!(n, 2 * key);
                        }
                    })
                })
                .collect();
            for task in tasks {
                task.await.unwrap();
            }
            pool.close().await;
        });
}

#[test]
fn a_pooled_connection_stays_registered_from_lend_to_lend() {
    let url = require_server!(common::native_url(""));
    vorn::mysql::set_reactor(Tokio);
    tokio::runtime::Builder::new_current_thread()
        .enable_all()
        .build()
        .unwrap()
        .block_on(async {
            let pool = vorn::mysql::MySqlPoolOptions::new()
                .max_connections(1)
                .connect(&url)
                .await
                .unwrap();
            let registered = REGISTERED_ON_THIS_THREAD.with(Cell::get);
            let read = READ_ON_THIS_THREAD.with(Cell::get);
            for key in 0..10_i64 {
                let mut conn = pool.acquire().await.unwrap();
                assert_eq!(point(&mut conn, key).await, 2 * key);
            }
            // Statements on the pool itself borrow the same connection.
            for key in 0..5_i64 {
                let doubled = vorn::query_scalar::<_, i64>("SELECT ? * 2")
                    .bind(key)
                    .fetch_one(&pool)
                    .await
                    .unwrap();
                assert_eq!(doubled, 2 * key);
            }
            assert_eq!(REGISTERED_ON_THIS_THREAD.with(Cell::get) - registered, 1);
            assert!(READ_ON_THIS_THREAD.with(Cell::get) - read >= 10);
            pool.close().await;
        });
}
