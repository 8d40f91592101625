//! The pool and transactions at run time against the test MariaDB (started by
//! `scripts/test.sh`): many tasks on a small pool, timeouts and closing,
//! transactions rolled back when dropped, connections killed on the server,
//! futures dropped at any point, and a long row stream.

use std::collections::BTreeSet;
use std::sync::atomic::{AtomicBool, AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};
use std::time::{Duration, Instant};

#[macro_use]
mod common;

use futures::TryStreamExt as _;
use vorn::mysql::{MySqlConnection, MySqlPool, MySqlPoolOptions};
use vorn::{Error, Executor as _, Row as _};

fn runtime() -> tokio::runtime::Runtime {
    tokio::runtime::Builder::new_multi_thread()
        .worker_threads(4)
        .enable_all()
        .build()
        .unwrap()
}

async fn scalar(conn: &mut MySqlConnection, sql: &str) -> String {
    let row = conn.fetch_one(sql).await.unwrap();
    row.try_get::<String, _>(0).unwrap()
}

async fn fresh_table(url: &str, name: &str) {
    let mut conn = MySqlConnection::connect(url).await.unwrap();
    conn.execute_text(&format!(
        "DROP TABLE IF EXISTS {name}; CREATE TABLE {name} (id BIGINT PRIMARY KEY) ENGINE=InnoDB"
    ))
    .await
    .unwrap();
}

#[test]
fn two_hundred_tasks_share_a_pool_of_eight() {
    // Its own user, so that the server's count of that user's threads is
    // exactly the pool's connections and the monitor's own.
    let url = require_server!(common::server_url("vorn_nopass", ""));
    runtime().block_on(async {
        fresh_table(&url, "pool_mix").await;
        let pool = MySqlPoolOptions::new()
            .max_connections(8)
            .connect(&url)
            .await
            .unwrap();
        let stop = Arc::new(AtomicBool::new(false));
        let most_threads = Arc::new(AtomicUsize::new(0));
        let monitor = {
            let (url, stop, most) = (url.clone(), stop.clone(), most_threads.clone());
            tokio::spawn(async move {
                let mut conn = MySqlConnection::connect(&url).await.unwrap();
                while !stop.load(Ordering::Relaxed) {
                    let count: i64 = conn
                        .fetch_one("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'vorn_nopass'")
                        .await
                        .unwrap()
                        .try_get(0)
                        .unwrap();
                    most.fetch_max(count as usize, Ordering::Relaxed);
                    tokio::time::sleep(Duration::from_millis(5)).await;
                }
            })
        };
        let committed = Arc::new(Mutex::new(BTreeSet::new()));
        let rolled_back = Arc::new(Mutex::new(BTreeSet::new()));
        let deadline = Instant::now() + Duration::from_secs(3);
        let mut tasks = Vec::new();
        for task in 0..200_i64 {
            let (pool, committed, rolled_back) = (pool.clone(), committed.clone(), rolled_back.clone());
            tasks.push(tokio::spawn(async move {
                let mut step = 0_i64;
                while Instant::now() < deadline {
                    let id = task * 1_000_000 + step;
                    step += 1;
                    match step % 4 {
                        0 => {
                            let row = vorn::query("SELECT ?").bind(id).fetch_one(&pool).await.unwrap();
                            assert_eq!(row.try_get::<i64, _>(0).unwrap(), id);
                        }
                        1 => {
                            vorn::query("INSERT INTO pool_mix (id) VALUES (?)")
                                .bind(id)
                                .execute(&pool)
                                .await
                                .unwrap();
                            committed.lock().unwrap().insert(id);
                        }
                        2 => {
                            let mut tx = pool.begin().await.unwrap();
                            vorn::query("INSERT INTO pool_mix (id) VALUES (?)")
                                .bind(id)
                                .execute(&mut *tx)
                                .await
                                .unwrap();
                            if step % 8 == 2 {
                                tx.rollback().await.unwrap();
                            }
                            // Otherwise dropped: rolled back as well.
                            rolled_back.lock().unwrap().insert(id);
                        }
                        _ => {
                            let conn = pool.acquire().await.unwrap();
                            let mut tx = conn.begin().await.unwrap();
                            vorn::query("INSERT INTO pool_mix (id) VALUES (?)")
                                .bind(id)
                                .execute(&mut *tx)
                                .await
                                .unwrap();
                            tx.commit().await.unwrap();
                            committed.lock().unwrap().insert(id);
                        }
                    }
                }
            }));
        }
        for task in tasks {
            task.await.unwrap();
        }
        stop.store(true, Ordering::Relaxed);
        monitor.await.unwrap();

        let mut conn = pool.acquire().await.unwrap();
        let stored: BTreeSet<i64> = conn
            .fetch_all("SELECT id FROM pool_mix")
            .await
            .unwrap()
            .iter()
            .map(|row| row.try_get::<i64, _>(0).unwrap())
            .collect();
        drop(conn);
        assert_eq!(stored, *committed.lock().unwrap());
        assert!(stored.is_disjoint(&rolled_back.lock().unwrap()));
        assert!(!rolled_back.lock().unwrap().is_empty());
        let most = most_threads.load(Ordering::Relaxed);
        assert!(most <= 8 + 1, "{most} threads of the pool's user (pool of 8 and the monitor)");
        assert!(pool.size() <= 8);
        // Everything came back: what is open is idle.
        wait_until_all_idle(&pool).await;
        assert_eq!(pool.num_idle(), pool.size() as usize);
        pool.close().await;
        assert_eq!(pool.size(), 0);
    });
}

#[test]
fn acquire_times_out_and_close_waits_for_lent_connections() {
    let url = require_server!(common::native_url(""));
    runtime().block_on(async {
        let pool = MySqlPoolOptions::new()
            .max_connections(1)
            .acquire_timeout(Duration::from_millis(200))
            .connect_lazy(&url)
            .unwrap();
        let held = pool.acquire().await.unwrap();
        let started = Instant::now();
        assert!(matches!(pool.acquire().await, Err(Error::PoolTimedOut)));
        assert!(started.elapsed() >= Duration::from_millis(200));

        let closing = {
            let pool = pool.clone();
            tokio::spawn(async move { pool.close().await })
        };
        // Closed at once, though not finished while a connection is out.
        let waiting = Instant::now();
        while !pool.is_closed() && waiting.elapsed() < Duration::from_secs(10) {
            tokio::time::sleep(Duration::from_millis(5)).await;
        }
        assert!(pool.is_closed());
        assert!(!closing.is_finished());
        assert!(matches!(pool.acquire().await, Err(Error::PoolClosed)));
        drop(held);
        tokio::time::timeout(Duration::from_secs(10), closing)
            .await
            .unwrap()
            .unwrap();
        assert_eq!(pool.size(), 0);
    });
}

#[test]
fn dropped_transactions_roll_back_and_savepoints_keep_the_outer_work() {
    let url = require_server!(common::native_url(""));
    runtime().block_on(async {
        fresh_table(&url, "pool_tx").await;
        let pool = MySqlPoolOptions::new()
            .max_connections(1)
            .connect(&url)
            .await
            .unwrap();
        let insert = |id: i64| vorn::query("INSERT INTO pool_tx (id) VALUES (?)").bind(id);

        // A guard dropped, and a future dropped mid-way.
        {
            let mut tx = pool.begin().await.unwrap();
            insert(1).execute(&mut *tx).await.unwrap();
        }
        {
            let pool = pool.clone();
            let task = async move {
                let mut tx = pool.begin().await.unwrap();
                insert(2).execute(&mut *tx).await.unwrap();
                tokio::time::sleep(Duration::from_secs(60)).await;
                tx.commit().await.unwrap();
            };
            assert!(tokio::time::timeout(Duration::from_millis(300), task)
                .await
                .is_err());
        }
        // A nested level rolled back, one dropped, one committed.
        let mut tx = pool.begin().await.unwrap();
        insert(3).execute(&mut *tx).await.unwrap();
        let mut inner = tx.begin().await.unwrap();
        insert(4).execute(&mut *inner).await.unwrap();
        inner.rollback().await.unwrap();
        {
            let mut inner = tx.begin().await.unwrap();
            insert(5).execute(&mut *inner).await.unwrap();
        }
        let mut inner = tx.begin().await.unwrap();
        insert(6).execute(&mut inner).await.unwrap();
        inner.commit().await.unwrap();
        tx.commit().await.unwrap();

        let mut conn = pool.acquire().await.unwrap();
        let ids: Vec<i64> = conn
            .fetch_all("SELECT id FROM pool_tx ORDER BY id")
            .await
            .unwrap()
            .iter()
            .map(|row| row.try_get(0).unwrap())
            .collect();
        assert_eq!(ids, [3, 6]);
        assert_eq!(
            scalar(&mut conn, "SELECT CAST(@@in_transaction AS CHAR)").await,
            "0"
        );
        drop(conn);
        pool.close().await;
    });
}

#[test]
fn a_connection_killed_on_the_server_is_discarded() {
    let url = require_server!(common::native_url(""));
    runtime().block_on(async {
        // (test before acquire, when idle this long, whether the ping catches
        // the connection killed 50 ms after it came back)
        let default_idle = Duration::from_millis(500);
        for (test, idle, pinged) in [
            (true, Duration::ZERO, true),
            (true, default_idle, false),
            (false, Duration::ZERO, false),
        ] {
            let pool = MySqlPoolOptions::new()
                .max_connections(1)
                .test_before_acquire(test)
                .test_after_idle(idle)
                .connect(&url)
                .await
                .unwrap();
            let mut conn = pool.acquire().await.unwrap();
            let id = scalar(&mut conn, "SELECT CAST(CONNECTION_ID() AS CHAR)").await;
            drop(conn);
            let mut killer = MySqlConnection::connect(&url).await.unwrap();
            killer.execute_text(&format!("KILL {id}")).await.unwrap();
            // Gone from the server's list once its thread has closed the socket.
            let gone = format!(
                "SELECT CAST(COUNT(*) AS CHAR) FROM information_schema.PROCESSLIST WHERE ID = {id}"
            );
            let deadline = Instant::now() + Duration::from_secs(20);
            while scalar(&mut killer, &gone).await != "0" && Instant::now() < deadline {
                tokio::time::sleep(Duration::from_millis(10)).await;
            }

            let mut conn = pool.acquire().await.unwrap();
            if !pinged {
                // The first statement on the dead connection fails, and the
                // pool does not lend it again.
                assert!(conn.fetch_one("SELECT 1").await.is_err());
                drop(conn);
                conn = pool.acquire().await.unwrap();
            }
            let next = scalar(&mut conn, "SELECT CAST(CONNECTION_ID() AS CHAR)").await;
            assert_ne!(next, id);
            drop(conn);
            pool.close().await;
        }
    });
}

/// Waits until every open connection of the pool is idle again (work dropped
/// or given back is finished in the background), for at most 20 seconds.
async fn wait_until_all_idle(pool: &MySqlPool) {
    let deadline = Instant::now() + Duration::from_secs(20);
    while pool.num_idle() != pool.size() as usize && Instant::now() < deadline {
        tokio::time::sleep(Duration::from_millis(10)).await;
    }
}

#[test]
fn futures_dropped_at_any_point_leave_the_pool_consistent() {
    let url = require_server!(common::native_url(""));
    runtime().block_on(async {
        fresh_table(&url, "pool_dropped").await;
        let pool = MySqlPoolOptions::new()
            .max_connections(2)
            .connect(&url)
            .await
            .unwrap();
        for micros in (0..40).map(|i| i * 150) {
            let work = {
                let pool = pool.clone();
                async move {
                    let mut tx = pool.begin().await?;
                    vorn::query("INSERT INTO pool_dropped (id) VALUES (?)")
                        .bind(micros)
                        .execute(&mut *tx)
                        .await?;
                    let mut rows = vorn::query("SELECT seq FROM seq_1_to_1000").fetch(&pool);
                    while rows.try_next().await?.is_some() {}
                    tx.rollback().await
                }
            };
            let _ = tokio::time::timeout(Duration::from_micros(micros as u64), work).await;
            assert!(pool.size() <= 2);
        }
        // The dropped work is drained and rolled back in the background.
        wait_until_all_idle(&pool).await;
        assert!(pool.size() <= 2);
        assert_eq!(pool.num_idle(), pool.size() as usize);
        let mut conn = pool.acquire().await.unwrap();
        assert_eq!(
            scalar(&mut conn, "SELECT CAST(COUNT(*) AS CHAR) FROM pool_dropped").await,
            "0"
        );
        assert_eq!(
            scalar(&mut conn, "SELECT CAST(@@in_transaction AS CHAR)").await,
            "0"
        );
        drop(conn);
        pool.close().await;
    });
}

/// The process's peak resident set (VmHWM), in KiB.
#[test]
fn connections_given_back_while_waiters_give_up_are_neither_lost_nor_lent_twice() {
    // A connection given back while others wait goes straight to the first
    // waiter from the thread giving it back. Here the waiters give up (time
    // out) at about that moment, on other threads: a connection handed to a
    // waiter that has gone must come back to the pool, and no connection may
    // be held by two tasks at once.
    let url = require_server!(common::native_url(""));
    runtime().block_on(async {
        let pool = MySqlPoolOptions::new()
            .max_connections(2)
            .connect(&url)
            .await
            .unwrap();
        let held = Arc::new(Mutex::new(BTreeSet::new()));
        let served = Arc::new(AtomicUsize::new(0));
        for round in 0..60u64 {
            let first = pool.acquire().await.unwrap();
            let second = pool.acquire().await.unwrap();
            let mut tasks = Vec::new();
            for waiter in 0..6u64 {
                let (pool, held, served) = (pool.clone(), held.clone(), served.clone());
                let patience = Duration::from_micros(100 + (round * 37 + waiter * 101) % 900);
                tasks.push(tokio::spawn(async move {
                    let Ok(Ok(mut conn)) = tokio::time::timeout(patience, pool.acquire()).await
                    else {
                        return;
                    };
                    let id = scalar(&mut conn, "SELECT CAST(CONNECTION_ID() AS CHAR)").await;
                    assert!(
                        held.lock().unwrap().insert(id.clone()),
                        "connection {id} lent twice"
                    );
                    scalar(&mut conn, "SELECT CAST(CONNECTION_ID() AS CHAR)").await;
                    held.lock().unwrap().remove(&id);
                    served.fetch_add(1, Ordering::Relaxed);
                }));
            }
            let pause = Duration::from_micros((round * 53) % 800);
            tasks.push(tokio::spawn(async move {
                tokio::time::sleep(pause).await;
                drop(first);
            }));
            tasks.push(tokio::spawn(async move {
                tokio::time::sleep(pause / 2).await;
                drop(second);
            }));
            for task in tasks {
                task.await.unwrap();
            }
            wait_until_all_idle(&pool).await;
            assert!(pool.size() <= 2);
            assert_eq!(pool.num_idle(), pool.size() as usize, "round {round}");
        }
        assert!(served.load(Ordering::Relaxed) > 0);
        // Both places are usable: nothing was lost to a waiter that had gone.
        let a = tokio::time::timeout(Duration::from_secs(5), pool.acquire()).await;
        let b = tokio::time::timeout(Duration::from_secs(5), pool.acquire()).await;
        assert!(matches!((&a, &b), (Ok(Ok(_)), Ok(Ok(_)))));
        drop((a, b));
        pool.close().await;
    });
}

fn peak_rss_kib() -> u64 {
    let status = std::fs::read_to_string("/proc/self/status").unwrap_or_default();
    status
        .lines()
        .find_map(|line| line.strip_prefix("VmHWM:"))
        .and_then(|rest| rest.trim().trim_end_matches("kB").trim().parse().ok())
        .unwrap_or(0)
}

#[test]
fn a_million_row_stream_keeps_memory_flat() {
    let url = require_server!(common::native_url(""));
    runtime().block_on(async {
        let pool = MySqlPool::connect(&url).await.unwrap();
        let before = peak_rss_kib();
        let mut rows =
            vorn::query("SELECT seq, REPEAT('x', 100) FROM seq_1_to_1000000").fetch(&pool);
        let mut count = 0_u64;
        while let Some(row) = rows.try_next().await.unwrap() {
            count += 1;
            if count == 1 {
                assert_eq!(row.try_get::<u64, _>(0).unwrap(), 1);
                // A consumer that stops for a while: the server's rows must
                // wait for it, not pile up in memory.
                tokio::time::sleep(Duration::from_millis(500)).await;
            }
        }
        drop(rows);
        assert_eq!(count, 1_000_000);
        // About 130 MB went through; a loose bound that buffering would break.
        let grown = peak_rss_kib().saturating_sub(before);
        assert!(grown < 64 * 1024, "peak RSS grew by {grown} KiB");
        pool.close().await;
    });
}

#[test]
fn a_pool_dropped_as_its_connection_comes_back_is_freed_once() {
    // The connection's return reaches the pool after the pool's last handle
    // is gone, so the return holds the last reference: it must not free the
    // pool under itself (this aborted with a corrupted heap).
    let url = require_server!(common::native_url(""));
    for _ in 0..20 {
        vorn::test_block_on(async {
            let pool = MySqlPoolOptions::new()
                .max_connections(2)
                .connect(&url)
                .await
                .unwrap();
            let mut conn = pool.acquire().await.unwrap();
            conn.fetch_all("SELECT 1").await.unwrap();
        });
    }
}
