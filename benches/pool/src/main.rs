//! Pool throughput and streaming memory, one measurement per process:
//!
//!   pool setup <url>                  creates and fills `bench_items`
//!   pool vorn <url> <seconds>         64 tasks, point selects on a pool of 16
//!   pool mysql_async <url> <seconds>  the same on mysql_async's pool
//!   pool stream <url> <rows>          streams <rows> rows, prints peak RSS
//!   pool conns <url> <seconds>        16 tasks, each on a connection of its own
//!
//! `VORN_BENCH_TASKS` changes the number of tasks, `VORN_BENCH_WORKERS` the
//! runtime's worker threads (for measuring how the figures scale),
//! `VORN_BENCH_BUSY_POLL_US` sets `vorn::mysql::set_runtime_busy_poll`,
//! `VORN_BENCH_REACTOR=1` installs tokio's reactor (`vorn::mysql::set_reactor`).
//!
//! Each prints one line: queries per second, or the peak RSS in KiB.

use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::Arc;
use std::time::{Duration, Instant};

use futures::TryStreamExt as _;
use vorn::mysql::{MySqlConnection, MySqlPoolOptions};
use vorn::Row as _;

#[path = "../../runtime/src/tokio_reactor.rs"]
mod tokio_reactor;

const TASKS: usize = 64;
const POOL: u32 = 16;
const ROWS: i64 = 10_000;

fn main() {
    let args: Vec<String> = std::env::args()
        .skip(1)
        .filter(|a| a != "--bench")
        .collect();
    let (mode, url) = match args.as_slice() {
        [mode, url, ..] => (mode.as_str(), url.clone()),
        _ => {
            eprintln!("usage: pool setup|vorn|mysql_async|stream <url> [seconds|rows]");
            std::process::exit(2);
        }
    };
    let arg = args
        .get(2)
        .and_then(|a| a.parse::<u64>().ok())
        .unwrap_or(10);
    if let Some(threads) = std::env::var("VORN_BENCH_THREADS")
        .ok()
        .and_then(|t| t.parse().ok())
    {
        vorn::mysql::set_runtime_threads(threads);
    }
    if let Some(micros) = std::env::var("VORN_BENCH_BUSY_POLL_US")
        .ok()
        .and_then(|m| m.parse().ok())
    {
        vorn::mysql::set_runtime_busy_poll(Duration::from_micros(micros));
    }
    if std::env::var_os("VORN_BENCH_REACTOR").is_some() {
        vorn::mysql::set_reactor(tokio_reactor::Tokio);
    }
    let mut builder = tokio::runtime::Builder::new_multi_thread();
    if let Some(workers) = std::env::var("VORN_BENCH_WORKERS")
        .ok()
        .and_then(|w| w.parse().ok())
    {
        builder.worker_threads(workers);
    }
    let runtime = builder.enable_all().build().unwrap();
    runtime.block_on(async move {
        match mode {
            "setup" => setup(&url).await,
            "vorn" => println!("{:.0}", vorn_qps(&url, Duration::from_secs(arg)).await),
            "mysql_async" => println!(
                "{:.0}",
                mysql_async_qps(&url, Duration::from_secs(arg)).await
            ),
            "stream" => println!("{}", stream(&url, arg).await),
            "conns" => println!("{:.0}", conns_qps(&url, Duration::from_secs(arg)).await),
            _ => {
                eprintln!("unknown mode {mode}");
                std::process::exit(2);
            }
        }
    });
}

async fn setup(url: &str) {
    let mut conn = MySqlConnection::connect(url).await.unwrap();
    conn.execute_text(&format!(
        "DROP TABLE IF EXISTS bench_items; \
         CREATE TABLE bench_items (id BIGINT PRIMARY KEY, body VARCHAR(100) NOT NULL) ENGINE=InnoDB; \
         INSERT INTO bench_items SELECT seq, REPEAT('x', 50) FROM seq_1_to_{ROWS}"
    ))
    .await
    .unwrap();
}

/// A key spread over the table, different per task and step.
fn key(task: usize, step: u64) -> i64 {
    ((task as u64 * 7919 + step * 104_729) % ROWS as u64) as i64 + 1
}

/// Queries per second of `TASKS` tasks running `query(task, step)` until
/// `length` has passed.
async fn run_tasks<F, Fut>(length: Duration, query: F) -> f64
where
    F: Fn(usize, u64) -> Fut + Clone + Send + 'static,
    Fut: std::future::Future<Output = ()> + Send,
{
    let done = Arc::new(AtomicU64::new(0));
    let started = Instant::now();
    let deadline = started + length;
    let mut tasks = Vec::new();
    let tasks_n = std::env::var("VORN_BENCH_TASKS")
        .ok()
        .and_then(|t| t.parse().ok())
        .unwrap_or(TASKS);
    for task in 0..tasks_n {
        let (query, done) = (query.clone(), done.clone());
        tasks.push(tokio::spawn(async move {
            let mut step = 0;
            while Instant::now() < deadline {
                query(task, step).await;
                step += 1;
            }
            done.fetch_add(step, Ordering::Relaxed);
        }));
    }
    for task in tasks {
        task.await.unwrap();
    }
    done.load(Ordering::Relaxed) as f64 / started.elapsed().as_secs_f64()
}

async fn vorn_qps(url: &str, length: Duration) -> f64 {
    let pool = MySqlPoolOptions::new()
        .max_connections(POOL)
        .test_before_acquire(std::env::var_os("VORN_BENCH_NO_TEST").is_none())
        .test_after_idle(if std::env::var_os("VORN_BENCH_PING_ALWAYS").is_some() {
            Duration::ZERO
        } else {
            Duration::from_millis(500)
        })
        .connect(url)
        .await
        .unwrap();
    let shared = pool.clone();
    let qps = run_tasks(length, move |task, step| {
        let pool = shared.clone();
        async move {
            let row = vorn::query("SELECT id, body FROM bench_items WHERE id = ?")
                .bind(key(task, step))
                .fetch_one(&pool)
                .await
                .unwrap();
            let _: i64 = row.try_get(0).unwrap();
        }
    })
    .await;
    pool.close().await;
    qps
}

async fn mysql_async_qps(url: &str, length: Duration) -> f64 {
    use mysql_async::prelude::Queryable as _;
    let opts = mysql_async::OptsBuilder::from_opts(mysql_async::Opts::from_url(url).unwrap())
        .pool_opts(mysql_async::PoolOpts::default().with_constraints(
            mysql_async::PoolConstraints::new(POOL as usize, POOL as usize).unwrap(),
        ));
    let pool = mysql_async::Pool::new(opts);
    let shared = pool.clone();
    let qps = run_tasks(length, move |task, step| {
        let pool = shared.clone();
        async move {
            let mut conn = pool.get_conn().await.unwrap();
            let row: Option<(i64, String)> = conn
                .exec_first(
                    "SELECT id, body FROM bench_items WHERE id = ?",
                    (key(task, step),),
                )
                .await
                .unwrap();
            assert!(row.is_some());
        }
    })
    .await;
    pool.disconnect().await.unwrap();
    qps
}

async fn stream(url: &str, rows: u64) -> u64 {
    let pool = MySqlPoolOptions::new()
        .max_connections(1)
        .connect(url)
        .await
        .unwrap();
    let sql = format!("SELECT seq, REPEAT('x', 100) FROM seq_1_to_{rows}");
    let mut stream = vorn::query(&sql).fetch(&pool);
    let mut count = 0;
    while stream.try_next().await.unwrap().is_some() {
        count += 1;
    }
    assert_eq!(count, rows);
    drop(stream);
    pool.close().await;
    let status = std::fs::read_to_string("/proc/self/status").unwrap();
    status
        .lines()
        .find_map(|line| line.strip_prefix("VmHWM:"))
        .and_then(|rest| rest.trim().trim_end_matches("kB").trim().parse().ok())
        .unwrap()
}

async fn conns_qps(url: &str, length: Duration) -> f64 {
    let n = std::env::var("VORN_BENCH_TASKS")
        .ok()
        .and_then(|t| t.parse().ok())
        .unwrap_or(16usize);
    let done = Arc::new(AtomicU64::new(0));
    let started = Instant::now();
    let deadline = started + length;
    let mut tasks = Vec::new();
    for task in 0..n {
        let done = done.clone();
        let mut conn = MySqlConnection::connect(url).await.unwrap();
        tasks.push(tokio::spawn(async move {
            let mut step = 0;
            while Instant::now() < deadline {
                let row = vorn::query("SELECT id, body FROM bench_items WHERE id = ?")
                    .bind(key(task, step))
                    .fetch_one(&mut conn)
                    .await
                    .unwrap();
                let _: i64 = row.try_get(0).unwrap();
                step += 1;
            }
            done.fetch_add(step, Ordering::Relaxed);
        }));
    }
    for task in tasks {
        task.await.unwrap();
    }
    done.load(Ordering::Relaxed) as f64 / started.elapsed().as_secs_f64()
}
