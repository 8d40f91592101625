//! `#[vorn::test]` against the test MariaDB: the crate in
//! `tests/fixtures/testing` (every parameter form, with and without
//! migrations and fixtures, fixture groups in order, ten tests at once, a
//! test that panics, one that returns `Err`, one whose fixture fails) is built and tested by real
//! cargo, with
//! `DATABASE_URL` in its `.env` naming the plain server as root (who may
//! create databases), then once more without `DATABASE_URL`.

#[macro_use]
mod common;

use std::collections::BTreeSet;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Command, Output};

use vorn::mysql::MySqlConnection;
use vorn::{test_block_on as block_on, Executor as _, Row as _};

/// Copies the fixture crate under the target directory, with `dot_env` as
/// its `.env`, and returns its directory.
fn test_crate(dot_env: &str) -> PathBuf {
    let source = Path::new(env!("CARGO_MANIFEST_DIR")).join("tests/fixtures/testing");
    let dir = Path::new(env!("CARGO_TARGET_TMPDIR")).join("testing-crate");
    let _ = fs::remove_dir_all(&dir);
    for sub in ["migrations", "src", "src/fixtures"] {
        fs::create_dir_all(dir.join(sub)).unwrap();
        for entry in fs::read_dir(source.join(sub)).unwrap() {
            let entry = entry.unwrap();
            if entry.file_type().unwrap().is_file() {
                fs::copy(entry.path(), dir.join(sub).join(entry.file_name())).unwrap();
            }
        }
    }
    fs::write(
        dir.join("Cargo.toml"),
        format!(
            "[package]\nname = \"vorn-testing-crate\"\nversion = \"0.0.0\"\nedition = \"2021\"\npublish = false\n\n\
             [dependencies]\nvorn = {{ path = {:?} }}\n\n[workspace]\n",
            Path::new(env!("CARGO_MANIFEST_DIR"))
        ),
    )
    .unwrap();
    fs::write(dir.join(".env"), dot_env).unwrap();
    dir
}

/// `cargo test` in `dir` with the test arguments `args`, without any
/// `DATABASE_URL` in the environment.
fn cargo_test(dir: &Path, args: &[&str]) -> Output {
    Command::new(env!("CARGO"))
        .args(["test", "--lib", "--"])
        .args(args)
        .current_dir(dir)
        // Shared with the other tests that build crates, so vorn is built once.
        .env(
            "CARGO_TARGET_DIR",
            Path::new(env!("CARGO_TARGET_TMPDIR")).join("live-crates/target"),
        )
        .env_remove("DATABASE_URL")
        .env_remove("VORN_OFFLINE")
        .env_remove("VORN_OFFLINE_DIR")
        .output()
        .expect("cargo runs")
}

fn text(output: &Output) -> String {
    format!(
        "{}{}",
        String::from_utf8_lossy(&output.stdout),
        String::from_utf8_lossy(&output.stderr)
    )
}

/// The test databases on the server.
async fn test_databases(admin: &mut MySqlConnection) -> BTreeSet<String> {
    admin
        .fetch_all("SELECT schema_name FROM information_schema.schemata WHERE schema_name LIKE '\\_vorn\\_test\\_%'")
        .await
        .unwrap()
        .iter()
        .map(|row| row.try_get::<String, _>(0).unwrap())
        .collect()
}

/// The database name a failing test printed.
fn kept_database(output: &str, test: &str) -> String {
    let prefix = format!("vorn_testing_crate::{test}: the test failed; its database ");
    let line = output
        .lines()
        .find_map(|line| line.strip_prefix(prefix.as_str()))
        .unwrap_or_else(|| panic!("{test} printed no database name:\n{output}"));
    line.split_whitespace().next().unwrap().to_owned()
}

#[test]
fn vorn_test_provisions_a_database_per_test_and_keeps_those_of_failed_tests() {
    let socket = require_server!(common::plain_socket());
    let url = format!("mysql://root@localhost/?socket={socket}");
    let mut admin = block_on(MySqlConnection::connect(&url)).unwrap();
    // What earlier runs of this test left.
    for name in block_on(test_databases(&mut admin)) {
        block_on(admin.execute_text(&format!("DROP DATABASE `{name}`"))).unwrap();
    }

    let dir = test_crate(&format!("DATABASE_URL={url}\n"));
    let output = cargo_test(&dir, &["--test-threads=8"]);
    let all = text(&output);
    assert!(!output.status.success(), "{all}");
    for passed in [
        "pool_gets_migrations_then_fixtures",
        "fixture_groups_run_in_order",
        "connection_gets_migrations_alone",
        "without_migrations_the_database_is_empty",
        "options_with_fixtures_and_no_migrations",
        "pool_options_and_options",
        "parallel_a",
        "parallel_j",
        "without_parameters",
    ] {
        assert!(
            all.contains(&format!("test {passed} ... ok")),
            "{passed}:\n{all}"
        );
    }
    assert!(
        all.contains("test result: FAILED. 17 passed; 3 failed"),
        "{all}"
    );
    // A fixture that fails fails the test before it runs.
    assert!(
        all.contains(
            "vorn_testing_crate::a_broken_fixture_fails_the_test: setting up the test database \
             _vorn_test_"
        ),
        "{all}"
    );
    assert!(all.contains("failed: fixture fixtures/bad.sql: "), "{all}");
    assert!(all.contains("failing on purpose"), "{all}");
    // The `Err` is shown.
    assert!(all.contains("no_such_table' doesn't exist"), "{all}");

    // Only the failed tests' databases are left, as they were at the failure.
    let panicked = kept_database(&all, "panics_and_keeps_its_database");
    let erred = kept_database(&all, "returns_err_and_keeps_its_database");
    let left = block_on(test_databases(&mut admin));
    assert_eq!(left.len(), 3, "{left:?}");
    assert!(
        left.contains(&panicked) && left.contains(&erred),
        "{left:?}"
    );
    let kept: Vec<String> = block_on(
        admin.fetch_all(format!("SELECT name FROM `{panicked}`.authors ORDER BY id").as_str()),
    )
    .unwrap()
    .iter()
    .map(|row| row.try_get(0).unwrap())
    .collect();
    assert_eq!(kept, ["ada", "bob", "kept"]);

    // Run again, the leftover is dropped first: the fixture loads into a
    // fresh database (a reused one would refuse its rows as duplicates) and
    // the test fails the same way, under the same name.
    let again = text(&cargo_test(&dir, &["panics_and_keeps_its_database"]));
    assert!(again.contains("failing on purpose"), "{again}");
    assert_eq!(
        kept_database(&again, "panics_and_keeps_its_database"),
        panicked
    );

    // Without DATABASE_URL a database test fails, saying to set it; a test
    // without parameters still passes.
    fs::write(dir.join(".env"), "").unwrap();
    let unset = cargo_test(&dir, &["without_"]);
    let unset_text = text(&unset);
    assert!(!unset.status.success(), "{unset_text}");
    assert!(
        unset_text.contains("test without_parameters ... ok"),
        "{unset_text}"
    );
    assert!(
        unset_text.contains(
            "vorn_testing_crate::without_migrations_the_database_is_empty: DATABASE_URL must be set to run tests \
             that take a database: set it in the environment or in the crate's .env file"
        ),
        "{unset_text}"
    );

    for name in left {
        block_on(admin.execute_text(&format!("DROP DATABASE `{name}`"))).unwrap();
    }
}
