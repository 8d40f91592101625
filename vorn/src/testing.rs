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
//! Fixture paths are relative to the test's source file. Provisioning test
//! databases is not available yet: such a test fails when run, saying so.

use std::future::Future;

use crate::migrate::Migrator;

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

    // What the test asked for, for messages: "migrations: 1, 2; fixtures: a.sql, b.sql".
    fn requested(&self) -> String {
        let versions = match &self.migrator {
            Some(m) if !m.migrations.is_empty() => m
                .iter()
                .map(|m| m.version.to_string())
                .collect::<Vec<_>>()
                .join(", "),
            _ => "none".to_owned(),
        };
        let fixtures = if self.fixtures.is_empty() {
            "none".to_owned()
        } else {
            self.fixtures
                .iter()
                .map(|f| f.path)
                .collect::<Vec<_>>()
                .join(", ")
        };
        format!("migrations: {versions}; fixtures: {fixtures}")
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

// Tests that take database handles compile against these, and fail when run:
// provisioning test databases is not part of this crate yet, and a test that
// did not run must not pass.
macro_rules! unprovisioned_test_fn {
    ($($param:ident),+) => {
        impl<$($param,)+ Fut> TestFn for fn($($param),+) -> Fut
        where
            Fut: Future,
        {
            type Output = Fut::Output;

            fn run_test(self, args: TestArgs) -> Self::Output {
                panic!(
                    "{}: this test asks for a database, but vorn cannot provision test databases yet; \
                     the test was not run ({})",
                    args.test_path,
                    args.requested()
                )
            }
        }
    };
}

unprovisioned_test_fn!(A);
unprovisioned_test_fn!(A, B);
unprovisioned_test_fn!(A, B, C);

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
    #[should_panic(
        expected = "crate::t: this test asks for a database, but vorn cannot provision test \
                               databases yet; the test was not run (migrations: none; fixtures: \
                               fixtures/users.sql, fixtures/posts.sql)"
    )]
    fn test_fn_with_a_database_parameter_fails_when_run() {
        async fn body(_conn: u32, _other: u8) {}
        let f: fn(_, _) -> _ = body;
        let mut args = TestArgs::new("crate::t");
        args.fixtures(&FIXTURES);
        TestFn::run_test(f, args)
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
