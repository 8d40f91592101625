//! Vorn's side of benches/runtime.sh: `vorn <url> point|fetch|insert`
//! prints the case's wall time in microseconds (connecting excluded).
//! `VORN_BENCH_REACTOR=1` installs tokio's reactor (`vorn::mysql::set_reactor`,
//! as the crate's documentation shows it), `VORN_BENCH_BUSY_POLL_US` sets
//! `vorn::mysql::set_runtime_busy_poll`.

use std::time::Instant;

use vorn::mysql::MySqlConnection;

#[path = "../tokio_reactor.rs"]
mod tokio_reactor;
use tokio_reactor::Tokio;

#[allow(dead_code)]
struct BenchRow {
    id: i64,
    name: String,
    score: f64,
    maybe: Option<i32>,
    data: Vec<u8>,
}

#[tokio::main(flavor = "current_thread")]
async fn main() -> Result<(), vorn::Error> {
    let args: Vec<String> = std::env::args().collect();
    if std::env::var_os("VORN_BENCH_REACTOR").is_some() {
        vorn::mysql::set_reactor(Tokio);
    }
    if let Some(micros) = std::env::var("VORN_BENCH_BUSY_POLL_US")
        .ok()
        .and_then(|m| m.parse().ok())
    {
        vorn::mysql::set_runtime_busy_poll(std::time::Duration::from_micros(micros));
    }
    let mut conn = MySqlConnection::connect(&args[1]).await?;
    let mut checksum = 0i64;
    let mut start = Instant::now();
    match args[2].as_str() {
        "point" => {
            for i in 0..10_000i64 {
                let key = 1 + (i * 7919) % 1_000_000;
                let row = vorn::query_as!(
                    BenchRow,
                    "SELECT id, name, score, maybe, data FROM bench_rows WHERE id = ?",
                    key
                )
                .fetch_one(&mut conn)
                .await?;
                checksum += row.id;
            }
        }
        "fetch" => {
            let rows = vorn::query_as!(
                BenchRow,
                "SELECT id, name, score, maybe, data FROM bench_rows"
            )
            .fetch_all(&mut conn)
            .await?;
            checksum = rows.len() as i64;
        }
        "insert" => {
            vorn::query!("DELETE FROM bench_inserts")
                .execute(&mut conn)
                .await?;
            start = Instant::now();
            for i in 0..10_000 {
                let done = vorn::query!(
                    "INSERT INTO bench_inserts (name, score) VALUES (?, ?)",
                    "row",
                    f64::from(i)
                )
                .execute(&mut conn)
                .await?;
                checksum += done.rows_affected() as i64;
            }
        }
        other => panic!("unknown case {other}"),
    }
    println!("{} {checksum}", start.elapsed().as_micros());
    conn.close().await
}
