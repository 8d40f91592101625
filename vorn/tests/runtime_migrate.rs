//! `Migrator::run` and `Migrator::undo` against the test MariaDB (started by
//! `scripts/test.sh`), each test on a fresh database of its own: migrating
//! from empty and again, the checks on what is already applied, failures half
//! way, undo to a target, and two runners at once.

use std::borrow::Cow;

mod common;

use vorn::migrate::{MigrateError, Migration, MigrationType, Migrator};
use vorn::mysql::MySqlConnection;
use vorn::{test_block_on as block_on, Error, Executor as _, Row as _};

static FIXTURES: Migrator = vorn::migrate!("tests/fixtures/migrations");

/// A fresh database on the plain server, reached as root over its socket,
/// dropped by `remove` (a failing test leaves it for inspection; the next run
/// replaces it).
struct Scratch {
    name: String,
    socket: String,
}

impl Scratch {
    async fn create(name: &str) -> Option<Scratch> {
        let socket = common::plain_socket()?;
        let scratch = Scratch {
            name: format!("vorn_migrate_{name}"),
            socket,
        };
        let mut admin = scratch.admin().await;
        admin
            .execute_text(&format!(
                "DROP DATABASE IF EXISTS {0}; CREATE DATABASE {0}",
                scratch.name
            ))
            .await
            .unwrap();
        Some(scratch)
    }

    fn url(&self) -> String {
        format!(
            "mysql://root@localhost/{}?socket={}",
            self.name, self.socket
        )
    }

    async fn admin(&self) -> MySqlConnection {
        let url = format!("mysql://root@localhost/?socket={}", self.socket);
        MySqlConnection::connect(&url).await.unwrap()
    }

    async fn connect(&self) -> MySqlConnection {
        MySqlConnection::connect(&self.url()).await.unwrap()
    }

    async fn remove(self) {
        let mut admin = self.admin().await;
        admin
            .execute_text(&format!("DROP DATABASE {}", self.name))
            .await
            .unwrap();
    }
}

macro_rules! scratch {
    ($name:expr) => {
        match Scratch::create($name).await {
            Some(scratch) => scratch,
            None => {
                eprintln!("{}", common::NO_SERVER);
                return;
            }
        }
    };
}

/// `_vorn_migrations` as (version, success) pairs, in version order.
async fn applied(conn: &mut MySqlConnection) -> Vec<(i64, bool)> {
    let rows = conn
        .fetch_all("SELECT version, success FROM _vorn_migrations ORDER BY version")
        .await
        .unwrap();
    rows.iter()
        .map(|row| {
            let success: i8 = row.try_get(1usize).unwrap();
            (row.try_get::<i64, _>(0usize).unwrap(), success != 0)
        })
        .collect()
}

/// The tables of the connected database, sorted.
async fn tables(conn: &mut MySqlConnection) -> Vec<String> {
    let rows = conn
        .fetch_all(
            "SELECT CAST(TABLE_NAME AS CHAR) FROM information_schema.TABLES \
             WHERE TABLE_SCHEMA = DATABASE()",
        )
        .await
        .unwrap();
    let mut names: Vec<String> = rows
        .iter()
        .map(|row| row.try_get(0usize).unwrap())
        .collect();
    names.sort();
    names
}

async fn scalar(conn: &mut MySqlConnection, sql: &str) -> i64 {
    vorn::query_scalar::<_, i64>(sql)
        .fetch_one(&mut *conn)
        .await
        .unwrap()
}

/// A migration with a stand-in checksum that changes with its SQL (the
/// runtime records the checksum it is given, as `migrate!` embeds it).
fn migration(version: i64, migration_type: MigrationType, sql: &str) -> Migration {
    let mut checksum = vec![0u8; 48];
    for (i, byte) in sql.bytes().enumerate() {
        checksum[i % 48] = checksum[i % 48].wrapping_mul(31).wrapping_add(byte);
    }
    Migration {
        version,
        description: Cow::Owned(format!("m{version}")),
        migration_type,
        sql: Cow::Owned(sql.to_owned()),
        no_tx: false,
        checksum: Cow::Owned(checksum),
    }
}

fn simple(version: i64, sql: &str) -> Migration {
    migration(version, MigrationType::Simple, sql)
}

fn migrator(migrations: Vec<Migration>) -> Migrator {
    Migrator {
        migrations: Cow::Owned(migrations),
        ..Migrator::DEFAULT
    }
}

// Migrating can be spawned on a multi-threaded executor.
#[allow(dead_code)]
fn migrating_futures_are_send(mut conn: MySqlConnection) {
    fn send<T: Send>(_: T) {}
    send(async move {
        FIXTURES.run(&mut conn).await?;
        FIXTURES.undo(&mut conn, 0).await
    });
}

#[test]
fn a_fresh_database_is_migrated_and_a_second_run_applies_nothing() {
    block_on(async {
        let db = scratch!("fresh");
        let mut conn = db.connect().await;
        FIXTURES.run(&mut conn).await.unwrap();
        assert_eq!(applied(&mut conn).await, [(1, true), (2, true), (10, true)]);
        assert_eq!(tables(&mut conn).await, ["_vorn_migrations", "users"]);
        assert_eq!(scalar(&mut conn, "SELECT COUNT(*) FROM users").await, 1);
        // The row records the embedded checksum and a real execution time.
        let row = conn
            .fetch_one("SELECT checksum, execution_time, description FROM _vorn_migrations WHERE version = 1")
            .await
            .unwrap();
        assert_eq!(
            row.try_get::<Vec<u8>, _>(0usize).unwrap(),
            &*FIXTURES.migrations[0].checksum
        );
        assert!(row.try_get::<i64, _>(1usize).unwrap() > 0);
        assert_eq!(row.try_get::<String, _>(2usize).unwrap(), "create users");

        // Re-running the seed would fail on its primary key: nothing is re-run
        // (here through a pool, which lends one of its connections).
        let pool = vorn::mysql::MySqlPool::connect(&db.url()).await.unwrap();
        FIXTURES.run(&pool).await.unwrap();
        pool.close().await;
        assert_eq!(applied(&mut conn).await, [(1, true), (2, true), (10, true)]);
        assert_eq!(scalar(&mut conn, "SELECT COUNT(*) FROM users").await, 1);
        drop(conn);
        db.remove().await;
    });
}

#[test]
fn what_was_applied_is_checked_before_anything_runs() {
    block_on(async {
        let db = scratch!("history");
        let mut conn = db.connect().await;
        let first = migrator(vec![
            simple(1, "CREATE TABLE a (id INT)"),
            simple(2, "CREATE TABLE b (id INT)"),
        ]);
        first.run(&mut conn).await.unwrap();

        // Migration 2 edited after it was applied; 3 is new and must wait.
        let changed = migrator(vec![
            simple(1, "CREATE TABLE a (id INT)"),
            simple(2, "CREATE TABLE b (id BIGINT)"),
            simple(3, "CREATE TABLE c (id INT)"),
        ]);
        let err = changed.run(&mut conn).await.unwrap_err();
        assert!(matches!(err, MigrateError::VersionMismatch(2)), "{err:?}");
        assert_eq!(
            Error::from(err).to_string(),
            "migration 2 was previously applied but has been modified"
        );

        // Migration 2 deleted from the source: refused unless told to ignore it.
        let mut shrunk = migrator(vec![
            simple(1, "CREATE TABLE a (id INT)"),
            simple(3, "CREATE TABLE c (id INT)"),
        ]);
        let err = shrunk.run(&mut conn).await.unwrap_err();
        assert!(matches!(err, MigrateError::VersionMissing(2)), "{err:?}");
        assert_eq!(
            err.to_string(),
            "migration 2 was previously applied but is missing in the resolved migrations"
        );
        assert_eq!(tables(&mut conn).await, ["_vorn_migrations", "a", "b"]);
        shrunk.set_ignore_missing(true);
        shrunk.run(&mut conn).await.unwrap();
        assert_eq!(applied(&mut conn).await, [(1, true), (2, true), (3, true)]);

        // Input the runtime cannot record is refused with what is wrong.
        let mut bad = simple(4, "SELECT 1");
        bad.checksum = Cow::Owned(vec![1, 2, 3]);
        let err = migrator(vec![bad]).run(&mut conn).await.unwrap_err();
        assert_eq!(
            err.to_string(),
            "while resolving migrations: migration 4 has a checksum of 3 bytes; a SHA-384 checksum has 48"
        );

        // Without a database in the URL there is nothing to migrate.
        let mut nowhere = db.admin().await;
        let err = first.run(&mut nowhere).await.unwrap_err();
        assert!(
            matches!(&err, MigrateError::Execute(Error::Configuration(_))),
            "{err:?}"
        );
        assert_eq!(
            err.to_string(),
            "while executing migrations: error with configuration: no database selected: the database URL must name the database to migrate"
        );
        drop((conn, nowhere));
        db.remove().await;
    });
}

#[test]
fn a_failing_migration_is_reported_and_dirty_when_the_server_committed_part_of_it() {
    block_on(async {
        let db = scratch!("failing");
        let mut conn = db.connect().await;
        // Only statements that do not commit implicitly: the transaction
        // takes the whole migration and its row back.
        let rolled_back = migrator(vec![
            simple(1, "CREATE TABLE t (id INT)"),
            simple(2, "INSERT INTO t VALUES (1); INSERT INTO nope VALUES (2)"),
        ]);
        let err = rolled_back.run(&mut conn).await.unwrap_err();
        let MigrateError::ExecuteMigration(Error::Database(server), 2) = &err else {
            panic!("{err:?}");
        };
        assert_eq!(server.code().as_deref(), Some("42S02"));
        assert_eq!(
            err.to_string(),
            format!(
                "while executing migration 2: error returned from database: 1146 (42S02): Table '{}.nope' doesn't exist",
                db.name
            )
        );
        assert_eq!(applied(&mut conn).await, [(1, true)]);
        assert_eq!(scalar(&mut conn, "SELECT COUNT(*) FROM t").await, 0);
        // Fixed, it applies.
        let fixed = migrator(vec![
            simple(1, "CREATE TABLE t (id INT)"),
            simple(2, "INSERT INTO t VALUES (1)"),
        ]);
        fixed.run(&mut conn).await.unwrap();
        assert_eq!(applied(&mut conn).await, [(1, true), (2, true)]);

        // DDL commits the transaction on MySQL: the row stays, not successful,
        // and the next run stops there instead of running it again.
        let mut ddl = fixed.migrations.to_vec();
        ddl.push(simple(
            3,
            "CREATE TABLE u (id INT); INSERT INTO nope VALUES (1)",
        ));
        let ddl = migrator(ddl);
        let err = ddl.run(&mut conn).await.unwrap_err();
        assert!(
            matches!(err, MigrateError::ExecuteMigration(_, 3)),
            "{err:?}"
        );
        assert_eq!(applied(&mut conn).await, [(1, true), (2, true), (3, false)]);
        for _ in 0..2 {
            let err = ddl.run(&mut conn).await.unwrap_err();
            assert!(matches!(err, MigrateError::Dirty(3)), "{err:?}");
            assert_eq!(
                err.to_string(),
                "migration 3 is partially applied; fix and remove row from `_vorn_migrations` table"
            );
        }
        drop(conn);
        db.remove().await;
    });
}

#[test]
fn undo_reverts_reversible_migrations_down_to_the_target() {
    block_on(async {
        let db = scratch!("undo");
        let mut conn = db.connect().await;
        let mut migrations = Vec::new();
        for (version, table) in [(1, "a"), (2, "b"), (3, "c")] {
            migrations.push(migration(
                version,
                MigrationType::ReversibleUp,
                &format!("CREATE TABLE {table} (id INT)"),
            ));
            migrations.push(migration(
                version,
                MigrationType::ReversibleDown,
                &format!("DROP TABLE {table}"),
            ));
        }
        let reversible = migrator(migrations);
        reversible.run(&mut conn).await.unwrap();
        assert_eq!(applied(&mut conn).await, [(1, true), (2, true), (3, true)]);

        reversible.undo(&mut conn, 1).await.unwrap();
        assert_eq!(applied(&mut conn).await, [(1, true)]);
        assert_eq!(tables(&mut conn).await, ["_vorn_migrations", "a"]);
        // Nothing above the target is left: a second undo does nothing.
        reversible.undo(&mut conn, 1).await.unwrap();
        assert_eq!(applied(&mut conn).await, [(1, true)]);

        reversible.run(&mut conn).await.unwrap();
        assert_eq!(tables(&mut conn).await, ["_vorn_migrations", "a", "b", "c"]);
        reversible.undo(&mut conn, 0).await.unwrap();
        assert_eq!(applied(&mut conn).await, Vec::<(i64, bool)>::new());
        assert_eq!(tables(&mut conn).await, ["_vorn_migrations"]);
        drop(conn);
        db.remove().await;
    });
}

#[test]
fn concurrent_runners_take_turns_and_the_second_finds_nothing_pending() {
    block_on(async {
        let db = scratch!("concurrent");
        // Slow enough that the second runner arrives while the first holds
        // the lock; without it the second would apply 1 again and fail on
        // the existing table.
        let slow = migrator(vec![
            simple(1, "CREATE TABLE t (id INT)"),
            simple(2, "DO SLEEP(0.3); INSERT INTO t VALUES (1)"),
        ]);
        let (mut a, mut b) = (db.connect().await, db.connect().await);
        let (first, second) = futures::join!(slow.run(&mut a), slow.run(&mut b));
        first.unwrap();
        second.unwrap();
        assert_eq!(applied(&mut a).await, [(1, true), (2, true)]);
        assert_eq!(scalar(&mut a, "SELECT COUNT(*) FROM t").await, 1);

        // With locking off a run does not wait for the lock another session
        // holds.
        let lock = format!("'vorn_migrate_{}'", db.name);
        let held = format!("SELECT CAST(GET_LOCK({lock}, 0) AS SIGNED)");
        assert_eq!(scalar(&mut b, &held).await, 1);
        let mut unlocked = migrator(slow.migrations.to_vec());
        unlocked
            .migrations
            .to_mut()
            .push(simple(3, "INSERT INTO t VALUES (3)"));
        unlocked.set_locking(false);
        unlocked.run(&mut a).await.unwrap();
        assert_eq!(applied(&mut a).await, [(1, true), (2, true), (3, true)]);
        drop((a, b));
        db.remove().await;
    });
}
