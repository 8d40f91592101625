//! Applies the shop's schema (`migrations/`, embedded by `migrate!`) to the
//! database named by `DATABASE_URL` with `MIGRATOR.run`, then prints what
//! `_vorn_migrations` records. It holds no checked statement, so it builds
//! before the schema exists: the main job runs it first.

use vorn::migrate::Migrator;
use vorn::mysql::MySqlConnection;
use vorn::{Executor as _, Row as _};

static MIGRATOR: Migrator = vorn::migrate!("./migrations");

async fn migrate(url: &str) -> Result<(), vorn::Error> {
    let mut conn = MySqlConnection::connect(url).await?;
    MIGRATOR.run(&mut conn).await?;
    println!("_vorn_migrations after MIGRATOR.run:");
    let rows = (&mut conn)
        .fetch_all(
            "SELECT version, description, success, execution_time FROM _vorn_migrations ORDER BY version",
        )
        .await?;
    for row in rows {
        let version: i64 = row.try_get(0usize)?;
        let description: String = row.try_get(1usize)?;
        let success: i8 = row.try_get(2usize)?;
        let nanos: i64 = row.try_get(3usize)?;
        println!(
            "  {version} {description}: success={} in {:.1} ms",
            success != 0,
            nanos as f64 / 1e6
        );
    }
    conn.close().await
}

fn main() -> Result<(), vorn::Error> {
    let url = std::env::var("DATABASE_URL").map_err(|_| {
        vorn::Error::Configuration(
            "DATABASE_URL is not set: it names the database to migrate".into(),
        )
    })?;
    tokio::runtime::Builder::new_current_thread()
        .enable_all()
        .build()
        .map_err(vorn::Error::Io)?
        .block_on(migrate(&url))
}
