//! The harness behind `#[vorn::test]`.
//!
//! A test function without parameters runs on [`crate::test_block_on`]:
//!
//! ```
//! # async fn parse(text: &str) -> i32 { text.parse().unwrap() }
//! #[vorn::test]
//! async fn parses() { assert_eq!(parse("1").await, 1); }
//! # fn main() {}
//! ```
//!
//! A test function that takes a database handle is handed to
//! [`TestFn::run_test`] together with its [`TestArgs`]: the migrations (by
//! default those of the crate's `./migrations` directory, if it exists) and
//! the fixture scripts that the attribute embedded, in order:
//!
//! ```text
//! #[vorn::test(
//!     migrations = "db/migrations",                   // or `false`, or `migrator = "crate::MIGRATOR"`
//!     fixtures("users", "posts"),                     // fixtures/users.sql, fixtures/posts.sql
//!     fixtures(path = "../shared", scripts("tags")),  // ../shared/tags.sql
//!     fixtures("data/extra.sql"),                     // as written
//! )]
//! async fn finds_posts(conn: vorn::mysql::MySqlConnection) {
//!     drop(conn);
//! }
//! ```
//!
//! Fixture paths are relative to the test's source file.
//!
//! Each such test gets a database of its own on the server of `DATABASE_URL`
//! (read when the test runs, from the environment or the crate's `.env`, as
//! the query macros read it): `_vorn_test_` and a hash of the test's path.
//! A database left by an earlier run of the same test is dropped first; the
//! new one is migrated, loaded with the fixtures in order, handed to the test
//! as it asks (`MySqlPool`, `MySqlConnection`, `MySqlConnectOptions`, or
//! `MySqlPoolOptions` and `MySqlConnectOptions`), and dropped when the test
//! passes. A test that panics or returns `Err` keeps its database and prints
//! its name. At most [`MAX_CONCURRENT_TESTS`] database tests of a process run
//! at once, and their databases are created and dropped over one shared
//! pool of [`ADMIN_CONNECTIONS`] connections, so a crate's tests, run in
//! parallel, open a bounded number of connections to the server.

use std::future::Future;
use std::panic::{self, AssertUnwindSafe};
use std::path::PathBuf;
use std::sync::{Condvar, Mutex, OnceLock};

use crate::error::Error;
use crate::migrate::Migrator;
use crate::mysql::{MySqlConnectOptions, MySqlConnection, MySqlPool, MySqlPoolOptions};

/// A fixture script embedded by `#[vorn::test(fixtures(...))]`.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub struct TestFixture {
    /// The path as the attribute resolved it (relative to the test's source file).
    pub path: &'static str,
    /// The script's SQL text.
    pub contents: &'static str,
}

/// What a test asks of its database: the migrations to apply and the fixtures
/// to load afterwards, in order.
#[derive(Debug, Clone)]
pub struct TestArgs {
    /// The test's full path: module path, `::`, function name.
    pub test_path: &'static str,
    /// The migrations to apply before the test, if any.
    pub migrator: Option<Migrator>,
    /// The fixture scripts to run after the migrations, in order.
    pub fixtures: Vec<TestFixture>,
}

impl TestArgs {
    /// The arguments of the test at `test_path` (its module path and name), with no migrations and no fixtures.
    pub fn new(test_path: &'static str) -> Self {
        TestArgs {
            test_path,
            migrator: None,
            fixtures: Vec::new(),
        }
    }

    /// Applies these migrations before the test.
    pub fn migrator(&mut self, migrator: &Migrator) {
        self.migrator = Some(migrator.clone());
    }

    /// Runs these fixture scripts before the test.
    pub fn fixtures(&mut self, fixtures: &[TestFixture]) {
        self.fixtures = fixtures.to_vec();
    }
}

/// A test function the harness can call: it provides the parameters, runs the
/// returned future to completion and returns its output.
pub trait TestFn {
    /// What running the test returns.
    type Output;

    /// Runs the test with its arguments.
    fn run_test(self, args: TestArgs) -> Self::Output;
}

impl<Fut> TestFn for fn() -> Fut
where
    Fut: Future,
{
    type Output = Fut::Output;

    fn run_test(self, args: TestArgs) -> Self::Output {
        // Migrations or fixtures need a database; running without them would
        // let the test pass against state it never had.
        if args
            .migrator
            .as_ref()
            .is_some_and(|m| !m.migrations.is_empty())
            || !args.fixtures.is_empty()
        {
            panic!(
                "{}: migrations and fixtures need a test database, but this test takes no database \
                 parameter",
                args.test_path
            );
        }
        crate::test_block_on(self())
    }
}

/// Database tests of one process running at once.
pub const MAX_CONCURRENT_TESTS: usize = 8;
/// Connections of the pool that creates and drops the test databases.
pub const ADMIN_CONNECTIONS: u32 = 2;
/// Connections at most in the pool a `pool: MySqlPool` test is given.
pub const TEST_POOL_CONNECTIONS: u32 = 4;

/// What a test returns, as far as the harness needs to know: whether it
/// failed (and keeps its database).
pub trait TestOutcome {
    /// Whether the test failed.
    fn is_failure(&self) -> bool;
}

impl TestOutcome for () {
    fn is_failure(&self) -> bool {
        false
    }
}

impl<T, E> TestOutcome for Result<T, E> {
    fn is_failure(&self) -> bool {
        self.is_err()
    }
}

// `run_test` of a test taking `$param`s: `$open` makes them, as a tuple,
// from the test database's options, with a pool to close after the test.
macro_rules! database_test_fn {
    ($($param:ident: $ty:ty),+ => |$options:ident| $open:expr) => {
        impl<Fut> TestFn for fn($($ty),+) -> Fut
        where
            Fut: Future,
            Fut::Output: TestOutcome,
        {
            type Output = Fut::Output;

            fn run_test(self, args: TestArgs) -> Self::Output {
                run_database_test(
                    args,
                    |$options| async move { $open },
                    |($($param,)+)| self($($param),+),
                )
            }
        }
    };
}

database_test_fn!(pool: MySqlPool => |options| {
    let pool = MySqlPoolOptions::new()
        .max_connections(TEST_POOL_CONNECTIONS)
        .connect_with(options)
        .await?;
    Ok(((pool.clone(),), Some(pool)))
});
database_test_fn!(conn: MySqlConnection => |options| {
    Ok(((MySqlConnection::connect_with(&options).await?,), None))
});
database_test_fn!(opts: MySqlConnectOptions => |options| Ok(((options,), None)));
database_test_fn!(pool_opts: MySqlPoolOptions, opts: MySqlConnectOptions => |options| {
    Ok(((MySqlPoolOptions::new(), options), None))
});

// The server the tests of this process use: `DATABASE_URL`'s, settled on
// first use.
struct TestServer {
    // `DATABASE_URL`'s options without a database.
    options: MySqlConnectOptions,
    admin: MySqlPool,
    permits: Permits,
}

fn test_server() -> Result<&'static TestServer, &'static str> {
    static SERVER: OnceLock<Result<TestServer, String>> = OnceLock::new();
    SERVER
        .get_or_init(|| {
            // Cargo runs tests with the crate's manifest directory in the
            // environment and as the working directory.
            let manifest_dir = std::env::var_os("CARGO_MANIFEST_DIR")
                .map(PathBuf::from)
                .or_else(|| std::env::current_dir().ok())
                .unwrap_or_default();
            let options =
                match MySqlConnectOptions::from_env(&manifest_dir) {
                    Ok(Some(options)) => options,
                    Ok(None) => return Err(
                        "DATABASE_URL must be set to run tests that take a database: set it in \
                                the environment or in the crate's .env file"
                            .to_owned(),
                    ),
                    Err(err) => return Err(format!("DATABASE_URL cannot be used: {err}")),
                };
            let setup = || -> Result<TestServer, Error> {
                let options = options.with_database(None)?;
                let admin = MySqlPoolOptions::new()
                    .max_connections(ADMIN_CONNECTIONS)
                    .connect_lazy_with(options.clone())?;
                Ok(TestServer {
                    options,
                    admin,
                    permits: Permits::new(MAX_CONCURRENT_TESTS),
                })
            };
            setup().map_err(|err| format!("DATABASE_URL cannot be used: {err}"))
        })
        .as_ref()
        .map_err(String::as_str)
}

// Provisions the test's database, opens what the test asks for (`open`
// returns it, and a pool to close after the test), runs the test, and drops
// the database if the test passed.
fn run_database_test<P, Open, Fut>(
    args: TestArgs,
    open: impl FnOnce(MySqlConnectOptions) -> Open,
    test: impl FnOnce(P) -> Fut,
) -> Fut::Output
where
    Open: Future<Output = Result<(P, Option<MySqlPool>), Error>>,
    Fut: Future,
    Fut::Output: TestOutcome,
{
    let path = args.test_path;
    let server = test_server().unwrap_or_else(|message| panic!("{path}: {message}"));
    let _permit = server.permits.take();
    let database = TestDatabase::of(path);
    let options = crate::test_block_on(database.provision(server, &args)).unwrap_or_else(|err| {
        panic!(
            "{path}: setting up the test database {} failed: {err}",
            database.name
        )
    });
    let outcome = panic::catch_unwind(AssertUnwindSafe(|| {
        crate::test_block_on(async {
            let (params, pool) = open(options).await.unwrap_or_else(|err| {
                panic!(
                    "{path}: connecting to the test database {} failed: {err}",
                    database.name
                )
            });
            let output = test(params).await;
            // Every connection of the test is closed before the database is
            // dropped (or looked at).
            if let Some(pool) = pool {
                pool.close().await;
            }
            output
        })
    }));
    match outcome {
        Ok(output) if !output.is_failure() => {
            if let Err(err) = crate::test_block_on(database.drop_on(server)) {
                panic!(
                    "{path}: the test passed, but dropping its database {} failed: {err}",
                    database.name
                );
            }
            output
        }
        failed => {
            eprintln!(
                "{path}: the test failed; its database {} is kept for inspection (the next run of \
                 this test drops it)",
                database.name
            );
            match failed {
                Ok(output) => output,
                Err(panic) => panic::resume_unwind(panic),
            }
        }
    }
}

// A test's database: `_vorn_test_` and 32 hexadecimal digits of a hash of the
// test's path, so the name holds nothing but those characters and is quoted
// as it is.
struct TestDatabase {
    name: String,
}

impl TestDatabase {
    fn of(test_path: &str) -> Self {
        // FNV-1a, 128 bits: stable across builds and Rust versions, so the
        // next run of a test finds what an earlier one left.
        let mut hash: u128 = 0x6c62272e07bb014262b821756295c58d;
        for byte in test_path.bytes() {
            hash ^= u128::from(byte);
            hash = hash.wrapping_mul(0x0000000001000000000000000000013b);
        }
        TestDatabase {
            name: format!("_vorn_test_{hash:032x}"),
        }
    }

    // The name as an identifier in SQL.
    fn quoted(&self) -> String {
        debug_assert!(self
            .name
            .bytes()
            .all(|b| b == b'_' || b.is_ascii_alphanumeric()));
        format!("`{}`", self.name)
    }

    // Drops what an earlier run left, creates the database, applies the
    // migrations and fixtures, and returns the options that name it.
    async fn provision(
        &self,
        server: &TestServer,
        args: &TestArgs,
    ) -> Result<MySqlConnectOptions, String> {
        let text = |err: Error| err.to_string();
        {
            let mut admin = server.admin.acquire().await.map_err(text)?;
            let quoted = self.quoted();
            admin
                .execute_text(&format!(
                    "DROP DATABASE IF EXISTS {quoted}; CREATE DATABASE {quoted}"
                ))
                .await
                .map_err(text)?;
        }
        let options = server
            .options
            .with_database(Some(&self.name))
            .map_err(text)?;
        let mut conn = MySqlConnection::connect_with(&options)
            .await
            .map_err(text)?;
        if let Some(migrator) = &args.migrator {
            migrator
                .run(&mut conn)
                .await
                .map_err(|err| err.to_string())?;
        }
        for fixture in &args.fixtures {
            conn.execute_text(fixture.contents)
                .await
                .map_err(|err| format!("fixture {}: {err}", fixture.path))?;
        }
        conn.close().await.map_err(text)?;
        Ok(options)
    }

    async fn drop_on(&self, server: &TestServer) -> Result<(), Error> {
        let mut admin = server.admin.acquire().await?;
        admin
            .execute_text(&format!("DROP DATABASE IF EXISTS {}", self.quoted()))
            .await?;
        Ok(())
    }
}

// A counting semaphore for test threads, which may block.
struct Permits {
    free: Mutex<usize>,
    freed: Condvar,
}

struct Permit<'a>(&'a Permits);

impl Permits {
    fn new(count: usize) -> Self {
        Permits {
            free: Mutex::new(count),
            freed: Condvar::new(),
        }
    }

    fn take(&self) -> Permit<'_> {
        // A test that panicked holding the lock leaves a count that is still
        // right: nothing panics between reading and writing it.
        let mut free = self.free.lock().unwrap_or_else(|e| e.into_inner());
        while *free == 0 {
            free = self.freed.wait(free).unwrap_or_else(|e| e.into_inner());
        }
        *free -= 1;
        Permit(self)
    }
}

impl Drop for Permit<'_> {
    fn drop(&mut self) {
        *self.0.free.lock().unwrap_or_else(|e| e.into_inner()) += 1;
        self.0.freed.notify_one();
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::migrate::Migrator;

    static FIXTURES: [TestFixture; 2] = [
        TestFixture {
            path: "fixtures/users.sql",
            contents: "INSERT INTO users VALUES (1);",
        },
        TestFixture {
            path: "fixtures/posts.sql",
            contents: "INSERT INTO posts VALUES (1);",
        },
    ];

    #[test]
    fn test_args_keep_migrator_and_fixtures_in_order() {
        let mut args = TestArgs::new("crate::tests::t");
        args.migrator(&Migrator::DEFAULT);
        args.fixtures(&FIXTURES);
        assert_eq!(args.migrator, Some(Migrator::DEFAULT));
        assert_eq!(args.fixtures, FIXTURES);
    }

    #[test]
    fn parameterless_test_fn_runs_its_future() {
        async fn body() -> u32 {
            7
        }
        let f: fn() -> _ = body;
        assert_eq!(TestFn::run_test(f, TestArgs::new("t")), 7);
    }

    #[test]
    fn test_databases_are_named_by_a_stable_hash_of_the_path() {
        let a = TestDatabase::of("shop::tests::adds_a_book");
        assert_eq!(a.name, TestDatabase::of("shop::tests::adds_a_book").name);
        assert_ne!(a.name, TestDatabase::of("shop::tests::adds_a_boo").name);
        assert!(a.name.starts_with("_vorn_test_"));
        assert_eq!(a.name.len(), "_vorn_test_".len() + 32);
        // Whatever the path holds, the quoted name is a plain identifier.
        let odd = TestDatabase::of("x`; DROP DATABASE mysql; --");
        let hex = odd.name.strip_prefix("_vorn_test_").unwrap();
        assert!(hex
            .bytes()
            .all(|b| b.is_ascii_digit() || (b'a'..=b'f').contains(&b)));
        assert_eq!(odd.quoted(), format!("`{}`", odd.name));
    }

    #[test]
    fn permits_bound_how_many_threads_hold_one() {
        use std::sync::atomic::{AtomicUsize, Ordering};
        let permits = Permits::new(2);
        let (now, most) = (AtomicUsize::new(0), AtomicUsize::new(0));
        std::thread::scope(|s| {
            for _ in 0..6 {
                s.spawn(|| {
                    let _permit = permits.take();
                    let held = now.fetch_add(1, Ordering::SeqCst) + 1;
                    most.fetch_max(held, Ordering::SeqCst);
                    std::thread::sleep(std::time::Duration::from_millis(5));
                    now.fetch_sub(1, Ordering::SeqCst);
                });
            }
        });
        assert_eq!(most.load(Ordering::SeqCst), 2);
    }

    #[test]
    #[should_panic(expected = "migrations and fixtures need a test database")]
    fn parameterless_test_fn_with_fixtures_fails_when_run() {
        async fn body() {}
        let f: fn() -> _ = body;
        let mut args = TestArgs::new("crate::t");
        args.fixtures(&FIXTURES);
        TestFn::run_test(f, args)
    }
}
