//! mysql_async's side of benches/runtime.sh: `mysql_async <url> point|fetch|insert`
//! prints the case's wall time in microseconds (connecting excluded).

use std::time::Instant;

use mysql_async::prelude::*;

#[tokio::main(flavor = "current_thread")]
async fn main() -> Result<(), mysql_async::Error> {
    let args: Vec<String> = std::env::args().collect();
    let opts = mysql_async::Opts::from_url(&args[1]).expect("a mysql URL");
    let mut conn = mysql_async::Conn::new(opts).await?;
    let mut checksum = 0i64;
    let mut start = Instant::now();
    match args[2].as_str() {
        "point" => {
            let stmt = conn
                .prep("SELECT id, name, score, maybe, data FROM bench_rows WHERE id = ?")
                .await?;
            for i in 0..10_000i64 {
                let key = 1 + (i * 7919) % 1_000_000;
                let row: Option<(i64, String, f64, Option<i32>, Vec<u8>)> = conn.exec_first(&stmt, (key,)).await?;
                checksum += row.map(|r| r.0).unwrap_or(0);
            }
        }
        "fetch" => {
            let rows: Vec<(i64, String, f64, Option<i32>, Vec<u8>)> = conn
                .exec("SELECT id, name, score, maybe, data FROM bench_rows", ())
                .await?;
            checksum = rows.len() as i64;
        }
        "insert" => {
            conn.query_drop("DELETE FROM bench_inserts").await?;
            start = Instant::now();
            let stmt = conn.prep("INSERT INTO bench_inserts (name, score) VALUES (?, ?)").await?;
            for i in 0..10_000 {
                conn.exec_drop(&stmt, ("row", f64::from(i))).await?;
                checksum += conn.affected_rows() as i64;
            }
        }
        other => panic!("unknown case {other}"),
    }
    println!("{} {checksum}", start.elapsed().as_micros());
    conn.disconnect().await
}
