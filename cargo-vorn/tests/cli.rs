//! End-to-end tests of `cargo vorn` against the real MariaDB started by
//! `scripts/mariadb.sh`: a workspace of two crates that use the macros,
//! generated under the target directory and checked by real cargo (its
//! target directory is kept between runs, so `vorn` and its dependencies
//! build once), and the database and migrate commands on databases of their
//! own. Without the server's variables the tests skip with a message.

use std::collections::BTreeSet;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Command, Output, Stdio};
use std::time::{Duration, Instant};

const BIN: &str = env!("CARGO_BIN_EXE_cargo-vorn");

/// The plain server's socket, or none (the test then skips).
fn socket() -> Option<String> {
    match std::env::var("VORN_TEST_MARIADB_PLAIN_SOCKET") {
        Ok(s) if !s.is_empty() => Some(s),
        _ => {
            eprintln!(
                "skipped: VORN_TEST_MARIADB_PLAIN_SOCKET is not set (start scripts/mariadb.sh)"
            );
            None
        }
    }
}

fn url(socket: &str, database: &str) -> String {
    format!("mysql://root@localhost/{database}?socket={socket}")
}

fn tmp(name: &str) -> PathBuf {
    Path::new(env!("CARGO_TARGET_TMPDIR")).join(name)
}

/// `cargo vorn <args>` in `dir` with `DATABASE_URL` (when given) and no
/// other setting of the macros inherited.
fn vorn(dir: &Path, database_url: Option<&str>, args: &[&str]) -> Output {
    vorn_command(dir, database_url, args)
        .output()
        .expect("cargo-vorn runs")
}

fn vorn_command(dir: &Path, database_url: Option<&str>, args: &[&str]) -> Command {
    let mut command = Command::new(BIN);
    command
        .arg("vorn")
        .args(args)
        .current_dir(dir)
        .env("CARGO_TARGET_DIR", tmp("client-target"))
        .env_remove("DATABASE_URL")
        .env_remove("VORN_OFFLINE")
        .env_remove("VORN_OFFLINE_DIR")
        .stdin(Stdio::null());
    if let Some(url) = database_url {
        command.env("DATABASE_URL", url);
    }
    command
}

fn text(output: &Output) -> String {
    format!(
        "{}{}",
        String::from_utf8_lossy(&output.stdout),
        String::from_utf8_lossy(&output.stderr)
    )
}

#[track_caller]
fn ok(output: Output) -> String {
    assert!(
        output.status.success(),
        "cargo vorn failed:\n{}",
        text(&output)
    );
    text(&output)
}

#[track_caller]
fn failed(output: Output, code: i32) -> String {
    assert_eq!(
        output.status.code(),
        Some(code),
        "unexpected status:\n{}",
        text(&output)
    );
    text(&output)
}

/// The statements of the query-data files in `dir`, by file name.
fn data_files(dir: &Path) -> BTreeSet<(String, String)> {
    let Ok(entries) = fs::read_dir(dir) else {
        return BTreeSet::new();
    };
    entries
        .map(|e| e.unwrap().path())
        .filter(|p| p.extension().is_some_and(|e| e == "json"))
        .map(|p| {
            let json: serde_json::Value = serde_json::from_slice(&fs::read(&p).unwrap()).unwrap();
            let name = p.file_name().unwrap().to_string_lossy().into_owned();
            (name, json["query"].as_str().unwrap().to_owned())
        })
        .collect()
}

fn statements(dir: &Path) -> BTreeSet<String> {
    data_files(dir).into_iter().map(|(_, sql)| sql).collect()
}

fn set(items: &[&str]) -> BTreeSet<String> {
    items.iter().map(|s| s.to_string()).collect()
}

/// The two-crate workspace; `alpha` and `beta` hold the given statements.
struct Fixture {
    root: PathBuf,
}

impl Fixture {
    fn new(name: &str) -> Fixture {
        let root = tmp(name);
        let _ = fs::remove_dir_all(&root);
        let vorn = Path::new(env!("CARGO_MANIFEST_DIR")).join("../vorn");
        fs::create_dir_all(&root).unwrap();
        fs::write(
            root.join("Cargo.toml"),
            "[workspace]\nmembers = [\"alpha\", \"beta\"]\nresolver = \"2\"\n",
        )
        .unwrap();
        // No `.env` above the fixture is read.
        fs::write(root.join(".env"), "").unwrap();
        // beta depends on alpha: preparing beta alone must not take alpha's
        // statements, even when alpha is rebuilt in the same run.
        for (member, more) in [("alpha", ""), ("beta", "alpha = { path = \"../alpha\" }\n")] {
            fs::create_dir_all(root.join(member).join("src")).unwrap();
            fs::write(
                root.join(member).join("Cargo.toml"),
                format!(
                    "[package]\nname = \"{member}\"\nversion = \"0.0.0\"\nedition = \"2021\"\npublish = false\n\n\
                     [dependencies]\nvorn = {{ path = {:?} }}\n{more}",
                    vorn.canonicalize().unwrap()
                ),
            )
            .unwrap();
        }
        Fixture { root }
    }

    fn statements(&self, member: &str, sql: &[&str]) {
        let mut code = String::from("#![allow(dead_code)]\n");
        for (i, s) in sql.iter().enumerate() {
            code.push_str(&format!(
                "pub fn q{i}() {{ let _ = vorn::query!({s:?}); }}\n"
            ));
        }
        fs::write(self.root.join(member).join("src/lib.rs"), code).unwrap();
    }

    fn data(&self) -> PathBuf {
        self.root.join(".vorn")
    }
}

const A1: &str = "SELECT id, name FROM cli_items";
const A2: &str = "SELECT COUNT(*) AS n FROM cli_items";
const B1: &str = "SELECT name FROM cli_items WHERE id = 1";
const B2: &str = "SELECT id FROM cli_items WHERE name = 'x'";

/// A database of the test's own with the table the statements use.
fn fresh_database(dir: &Path, url: &str, table_sql: &str) {
    let migrations = dir.join("migrations");
    let _ = fs::remove_dir_all(&migrations);
    fs::create_dir_all(&migrations).unwrap();
    fs::write(migrations.join("1_items.sql"), table_sql).unwrap();
    ok(vorn(dir, Some(url), &["database", "reset", "-y"]));
}

#[test]
fn prepare_keeps_the_query_data_exactly_in_step_with_the_code() {
    let Some(socket) = socket() else { return };
    let fx = Fixture::new("cli-prepare");
    let url = url(&socket, "vorn_cli_prepare");
    fresh_database(
        &fx.root,
        &url,
        "CREATE TABLE cli_items (id INT NOT NULL PRIMARY KEY, name VARCHAR(20) NULL);",
    );
    fx.statements("alpha", &[A1, A2]);
    fx.statements("beta", &[B1]);

    // From empty: every statement of both crates, nothing else.
    let out = ok(vorn(&fx.root, Some(&url), &["prepare", "--workspace"]));
    assert!(
        out.contains("3 statements; 3 added, 0 changed, 0 removed"),
        "{out}"
    );
    assert_eq!(statements(&fx.data()), set(&[A1, A2, B1]));
    let out = ok(vorn(
        &fx.root,
        Some(&url),
        &["prepare", "--workspace", "--check"],
    ));
    assert!(out.contains("is up to date (3 statements)"), "{out}");

    // A statement added, one deleted, and one whose description changed with
    // the schema: --check lists each and changes nothing.
    fx.statements("alpha", &[A1]);
    fx.statements("beta", &[B1, B2]);
    ok(vorn(
        &fx.root,
        Some(&url),
        &["migrate", "add", "name not null", "--source", "migrations"],
    ));
    let added = fs::read_dir(fx.root.join("migrations"))
        .unwrap()
        .map(|e| e.unwrap().path())
        .find(|p| p.to_string_lossy().contains("name_not_null"))
        .unwrap();
    fs::write(
        &added,
        "ALTER TABLE cli_items MODIFY name VARCHAR(20) NOT NULL;",
    )
    .unwrap();
    ok(vorn(&fx.root, Some(&url), &["migrate", "run"]));
    let before = data_files(&fx.data());
    let out = failed(
        vorn(&fx.root, Some(&url), &["prepare", "--workspace", "--check"]),
        1,
    );
    let line_of = |prefix: &str, sql: &str| {
        out.lines()
            .any(|l| l.starts_with(prefix) && l.ends_with(sql))
    };
    assert!(line_of("missing ", B2), "{out}");
    assert!(line_of("unused  ", A2), "{out}");
    assert!(line_of("stale   ", A1), "{out}");
    assert!(line_of("stale   ", B1), "{out}");
    assert!(out.contains("1 missing, 2 stale, 1 unused"), "{out}");
    assert_eq!(data_files(&fx.data()), before, "--check changed .vorn");

    // An interrupted prepare (its cargo child killed) leaves the old set.
    let child = vorn_command(&fx.root, Some(&url), &["prepare", "--workspace"])
        .stdout(Stdio::piped())
        .stderr(Stdio::piped())
        .spawn()
        .unwrap();
    kill_cargo_check_of(child.id());
    let output = child.wait_with_output().unwrap();
    // The killed cargo's compilers may still be finishing their files.
    std::thread::sleep(Duration::from_secs(2));
    let out = failed(output, 1);
    assert!(
        out.contains("`cargo check` was stopped by signal 9; `.vorn` is unchanged"),
        "{out}"
    );
    assert_eq!(data_files(&fx.data()), before);

    // Then a full run makes the files exactly those of the code.
    let out = ok(vorn(&fx.root, Some(&url), &["prepare", "--workspace"]));
    assert!(
        out.contains("3 statements; 1 added, 2 changed, 1 removed"),
        "{out}"
    );
    assert_eq!(statements(&fx.data()), set(&[A1, B1, B2]));
    ok(vorn(
        &fx.root,
        Some(&url),
        &["prepare", "--workspace", "--check"],
    ));
    // The files are the macros' own: the crates build offline from them.
    let clean = Command::new(env!("CARGO"))
        .args(["clean", "--quiet", "-p", "alpha", "-p", "beta"])
        .current_dir(&fx.root)
        .env("CARGO_TARGET_DIR", tmp("client-target"))
        .status()
        .unwrap();
    assert!(clean.success());
    let offline = Command::new(env!("CARGO"))
        .args(["check", "--workspace", "--quiet"])
        .current_dir(&fx.root)
        .env("CARGO_TARGET_DIR", tmp("client-target"))
        .env("VORN_OFFLINE", "true")
        .env_remove("DATABASE_URL")
        .env_remove("VORN_OFFLINE_DIR")
        .output()
        .unwrap();
    assert!(
        offline.status.success(),
        "offline build failed:\n{}",
        text(&offline)
    );

    // One crate on its own: its own `.vorn`, only its statements, also
    // when the crate it depends on was changed and is checked again.
    fx.statements("alpha", &[A1, A2]);
    let out = ok(vorn(&fx.root.join("beta"), Some(&url), &["prepare"]));
    assert!(out.contains("2 statements; 2 added"), "{out}");
    assert_eq!(statements(&fx.root.join("beta/.vorn")), set(&[B1, B2]));

    // A crate that does not compile: cargo's output, then one error line.
    fx.statements("alpha", &["SELECT nope FROM cli_items"]);
    let out = failed(
        vorn(&fx.root, Some(&url), &["-v", "prepare", "--workspace"]),
        1,
    );
    assert!(out.contains("Unknown column 'nope'"), "{out}");
    assert!(
        out.trim_end()
            .ends_with("error: `cargo check` failed; `.vorn` is unchanged"),
        "{out}"
    );
    assert_eq!(statements(&fx.data()), set(&[A1, B1, B2]));
}

/// Waits for the second `cargo check` that `parent` starts (the one whose
/// query data is collected; the first brings everything up to date) and
/// kills it.
fn kill_cargo_check_of(parent: u32) {
    let deadline = Instant::now() + Duration::from_secs(120);
    let mut first = None;
    while Instant::now() < deadline {
        for entry in fs::read_dir("/proc").unwrap().flatten() {
            let Ok(pid) = entry.file_name().to_string_lossy().parse::<u32>() else {
                continue;
            };
            let Ok(stat) = fs::read_to_string(entry.path().join("stat")) else {
                continue;
            };
            // "pid (comm) state ppid ...": the fields after the last ')'.
            let Some(rest) = stat.rsplit_once(')').map(|(_, r)| r.to_owned()) else {
                continue;
            };
            let ppid: u32 = rest
                .split_whitespace()
                .nth(1)
                .and_then(|p| p.parse().ok())
                .unwrap_or(0);
            let cmdline = fs::read(entry.path().join("cmdline")).unwrap_or_default();
            if ppid != parent || !cmdline.split(|b| *b == 0).any(|a| a == b"check") {
                continue;
            }
            if *first.get_or_insert(pid) != pid {
                Command::new("kill")
                    .args(["-9", &pid.to_string()])
                    .status()
                    .unwrap();
                return;
            }
        }
        std::thread::sleep(Duration::from_millis(2));
    }
    panic!("the second cargo check never started");
}

#[test]
fn prepare_reports_each_setup_error_in_one_line() {
    let Some(socket) = socket() else { return };
    let fx = Fixture::new("cli-prepare-errors");
    fx.statements("alpha", &[A1]);
    fx.statements("beta", &[B1]);

    let out = failed(vorn(&fx.root, None, &["prepare", "--workspace"]), 1);
    assert_eq!(out.trim(), "error: no database URL: pass `--database-url`, set `DATABASE_URL`, or put it in a `.env` file");

    let down = "mysql://root:hunter2@127.0.0.1:1/x";
    let out = failed(vorn(&fx.root, Some(down), &["prepare", "--workspace"]), 1);
    assert!(
        out.starts_with("error: cannot connect to the database server at 127.0.0.1:1: "),
        "{out}"
    );
    assert!(out.contains("Connection refused"), "{out}");
    assert!(!out.contains("hunter2"), "{out}");

    let port = std::env::var("VORN_TEST_MARIADB_PLAIN_PORT").unwrap();
    let wrong = format!("mysql://vorn_native:hunter2@127.0.0.1:{port}/vorn_test");
    let out = failed(vorn(&fx.root, Some(&wrong), &["prepare", "--workspace"]), 1);
    assert!(out.contains("refused the login"), "{out}");
    assert!(
        out.contains("Access denied for user 'vorn_native'"),
        "{out}"
    );
    assert!(!out.contains("hunter2"), "{out}");
    assert_eq!(out.lines().count(), 1, "{out}");

    fs::write(fx.data(), "not a directory").unwrap();
    let out = failed(
        vorn(
            &fx.root,
            Some(&url(&socket, "vorn_test")),
            &["prepare", "--workspace"],
        ),
        1,
    );
    assert!(
        out.contains(".vorn\" exists but is not a directory"),
        "{out}"
    );
    assert_eq!(fs::read_to_string(fx.data()).unwrap(), "not a directory");

    // The workspace root holds no package of its own.
    let out = failed(
        vorn(&fx.root, Some(&url(&socket, "vorn_test")), &["prepare"]),
        1,
    );
    assert!(
        out.contains("run `cargo vorn prepare --workspace`"),
        "{out}"
    );
}

#[test]
fn database_and_migrate_commands_follow_the_migration_rules() {
    let Some(socket) = socket() else { return };
    let dir = tmp("cli-migrate");
    let _ = fs::remove_dir_all(&dir);
    fs::create_dir_all(&dir).unwrap();
    let url = url(&socket, "vorn_cli_migrate");
    let run = |args: &[&str]| vorn(&dir, Some(&url), args);

    ok(run(&["database", "drop", "-y"]));
    assert_eq!(
        ok(run(&["database", "create"])).trim(),
        "created database `vorn_cli_migrate`"
    );
    assert_eq!(
        ok(run(&["database", "create"])).trim(),
        "database `vorn_cli_migrate` already exists"
    );

    // add: the names the source reader accepts.
    let out = ok(run(&["migrate", "add", "create", "users"]));
    assert!(
        out.starts_with("created migrations/") && out.trim_end().ends_with("_create_users.sql"),
        "{out}"
    );
    let out = ok(run(&["migrate", "add", "-r", "add", "books"]));
    assert_eq!(out.lines().count(), 2, "{out}");
    assert!(
        out.contains("_add_books.up.sql") && out.contains("_add_books.down.sql"),
        "{out}"
    );
    let files: Vec<PathBuf> = {
        let mut f: Vec<PathBuf> = fs::read_dir(dir.join("migrations"))
            .unwrap()
            .map(|e| e.unwrap().path())
            .collect();
        f.sort();
        f
    };
    let find = |suffix: &str| {
        files
            .iter()
            .find(|p| p.to_string_lossy().ends_with(suffix))
            .unwrap()
            .clone()
    };
    let (users, up, down) = (
        find("_create_users.sql"),
        find("_add_books.up.sql"),
        find("_add_books.down.sql"),
    );
    let version_of = |p: &Path| {
        p.file_name()
            .unwrap()
            .to_string_lossy()
            .split('_')
            .next()
            .unwrap()
            .to_owned()
    };
    assert!(
        version_of(&users) < version_of(&up),
        "versions follow the order of creation"
    );
    fs::write(&users, "CREATE TABLE users (id INT PRIMARY KEY);").unwrap();
    fs::write(
        &up,
        "CREATE TABLE books (id INT PRIMARY KEY);\nINSERT INTO books VALUES (1);",
    )
    .unwrap();
    fs::write(&down, "DROP TABLE books;").unwrap();
    let (v_users, v_books) = (version_of(&users), version_of(&up));

    let out = ok(run(&["migrate", "run", "--dry-run"]));
    assert!(
        out.contains(&format!("would apply {v_users}/create users")),
        "{out}"
    );
    assert!(
        out.contains(&format!("pending")) || out.contains("dry run: nothing was applied"),
        "{out}"
    );
    assert!(ok(run(&["migrate", "info"]))
        .lines()
        .all(|l| l.ends_with("(pending)")));
    let out = ok(run(&["migrate", "run"]));
    assert!(
        out.contains(&format!("applied {v_users}/create users"))
            && out.contains(&format!("applied {v_books}/add books")),
        "{out}"
    );
    assert_eq!(ok(run(&["migrate", "run"])).trim(), "no pending migrations");
    let out = ok(run(&["migrate", "info"]));
    assert_eq!(
        out.lines().collect::<Vec<_>>(),
        [
            format!("{v_users} create users (installed)"),
            format!("{v_books} add books (installed)")
        ]
    );

    // revert: the newest reversible one, then nothing is left to revert.
    let out = ok(run(&["migrate", "revert"]));
    assert!(
        out.starts_with(&format!("reverted {v_books}/add books")),
        "{out}"
    );
    assert!(ok(run(&["migrate", "info"])).contains(&format!("{v_books} add books (pending)")));
    assert_eq!(
        ok(run(&["migrate", "revert", "--target-version", "0"])).trim(),
        "nothing to revert"
    );
    ok(run(&["migrate", "run"]));

    // A changed file is refused, naming its version; info shows it.
    fs::write(&users, "CREATE TABLE users (id BIGINT PRIMARY KEY);").unwrap();
    let out = failed(run(&["migrate", "run"]), 1);
    assert_eq!(
        out.trim(),
        format!("error: migration {v_users} was previously applied but has been modified")
    );
    assert!(ok(run(&["migrate", "info"])).contains("checksum mismatch"));
    fs::write(&users, "CREATE TABLE users (id INT PRIMARY KEY);").unwrap();

    // An applied version missing from the source.
    fs::rename(&users, dir.join("users.sql.off")).unwrap();
    let out = failed(run(&["migrate", "run"]), 1);
    assert_eq!(out.trim(), format!("error: migration {v_users} was previously applied but is missing in the resolved migrations"));
    ok(run(&["migrate", "run", "--ignore-missing"]));
    fs::rename(dir.join("users.sql.off"), &users).unwrap();

    // A migration failing after DDL the server committed: dirty, reported
    // with its version on every later run and never re-run.
    fs::write(
        dir.join("migrations/99990101000000_half.sql"),
        "CREATE TABLE half (a INT);\nSELECT * FROM no_such_table;",
    )
    .unwrap();
    let out = failed(run(&["migrate", "run"]), 1);
    assert!(
        out.contains("while executing migration 99990101000000: ") && out.contains("no_such_table"),
        "{out}"
    );
    let out = failed(run(&["migrate", "run"]), 1);
    assert_eq!(out.trim(), "error: migration 99990101000000 is partially applied; fix and remove row from `_vorn_migrations` table");
    fs::remove_file(dir.join("migrations/99990101000000_half.sql")).unwrap();

    // reset and setup start from an empty database and apply everything.
    let out = ok(run(&["database", "reset", "-y"]));
    assert!(
        out.contains("dropped database `vorn_cli_migrate`")
            && out.contains(&format!("applied {v_books}/add books")),
        "{out}"
    );
    ok(run(&["database", "drop", "-y"]));
    let out = ok(run(&["database", "setup"]));
    assert!(
        out.contains("created database `vorn_cli_migrate`")
            && out.contains(&format!("applied {v_users}/create users")),
        "{out}"
    );
    assert_eq!(
        ok(run(&["database", "drop", "-y"])).trim(),
        "dropped database `vorn_cli_migrate`"
    );
    assert_eq!(
        ok(run(&["database", "drop", "-y"])).trim(),
        "database `vorn_cli_migrate` does not exist"
    );
}

#[test]
fn every_command_has_help_with_an_example() {
    let dir = Path::new(env!("CARGO_TARGET_TMPDIR"));
    for args in [
        &["--help"][..],
        &["prepare", "--help"],
        &["database", "--help"],
        &["database", "create", "--help"],
        &["database", "drop", "--help"],
        &["database", "reset", "--help"],
        &["database", "setup", "--help"],
        &["migrate", "--help"],
        &["migrate", "add", "--help"],
        &["migrate", "run", "--help"],
        &["migrate", "revert", "--help"],
        &["migrate", "info", "--help"],
    ] {
        let out = ok(vorn(dir, None, args));
        assert!(
            out.contains("Example") && out.contains("cargo vorn "),
            "{args:?}:\n{out}"
        );
    }
    let out = failed(vorn(dir, None, &["migrate", "run", "--", "x"]), 2);
    assert!(
        out.contains("only `prepare` takes arguments after `--`"),
        "{out}"
    );
}
