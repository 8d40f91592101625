//! Compile tests of the query macros describing statements on a live MariaDB
//! server (the one scripts/mariadb.sh starts; skipped with a message when its
//! environment is absent). Each case is a small crate built with the real
//! compiler, with `DATABASE_URL` pointing at the server.

use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Command, Output};

/// The server's URL with the given credentials, or nothing without a server.
fn server_url(credentials: &str) -> Option<String> {
    let port = std::env::var("VORN_TEST_MARIADB_PORT").ok()?;
    let host = std::env::var("VORN_TEST_MARIADB_HOST").unwrap_or_else(|_| "127.0.0.1".into());
    Some(format!("mysql://{credentials}@{host}:{port}/vorn_test"))
}

macro_rules! require_server {
    ($credentials:expr) => {
        match server_url($credentials) {
            Some(url) => url,
            None => {
                eprintln!("no test MariaDB server (run through scripts/test.sh); skipping");
                return;
            }
        }
    };
}

fn root() -> PathBuf {
    Path::new(env!("CARGO_TARGET_TMPDIR")).join("live-crates")
}

/// Writes a crate whose main is `main` and builds it with `env`.
fn build(name: &str, main: &str, env: &[(&str, String)]) -> Output {
    let dir = root().join(name);
    let _ = fs::remove_dir_all(&dir);
    fs::create_dir_all(dir.join("src")).unwrap();
    fs::write(
        dir.join("Cargo.toml"),
        format!(
            "[package]\nname = \"{}\"\nversion = \"0.0.0\"\nedition = \"2021\"\npublish = false\n\n\
             [dependencies]\nvorn = {{ path = {:?} }}\n\n[workspace]\n",
            name.replace('_', "-"),
            Path::new(env!("CARGO_MANIFEST_DIR"))
        ),
    )
    .unwrap();
    fs::write(dir.join("src/main.rs"), main).unwrap();
    fs::write(dir.join(".env"), "").unwrap();
    let mut cargo = Command::new(env!("CARGO"));
    cargo
        .args(["build", "--quiet", "--message-format=short"])
        .current_dir(&dir)
        .env(
            "CARGO_TARGET_DIR",
            Path::new(env!("CARGO_TARGET_TMPDIR")).join("client-target"),
        )
        .env_remove("DATABASE_URL")
        .env_remove("VORN_OFFLINE")
        .env_remove("VORN_OFFLINE_DIR");
    for (key, value) in env {
        cargo.env(key, value);
    }
    cargo.output().expect("cargo runs")
}

fn errors(output: &Output) -> Vec<String> {
    assert!(!output.status.success(), "built, but errors were expected");
    String::from_utf8_lossy(&output.stderr)
        .lines()
        .filter(|line| line.starts_with("src/main.rs:") && line.contains(": error"))
        .map(str::to_owned)
        .collect()
}

#[test]
fn live_describe_builds_and_saves_query_data() {
    let url = require_server!("vorn_native:native-pass");
    let saved = root().join("saved-data");
    let _ = fs::remove_dir_all(&saved);
    fs::create_dir_all(&saved).unwrap();
    let main = r#"
fn main() {
    let _one = vorn::query!("SELECT id, name, note FROM items WHERE id = ?", 1i32);
    let _two = vorn::query_scalar!("SELECT COUNT(*) FROM items");
}
"#;
    let output = build(
        "live_ok",
        main,
        &[
            ("DATABASE_URL", url),
            ("VORN_OFFLINE_DIR", saved.display().to_string()),
        ],
    );
    assert!(
        output.status.success(),
        "live_ok failed:\n{}",
        String::from_utf8_lossy(&output.stderr)
    );
    let files: Vec<String> = fs::read_dir(&saved)
        .unwrap()
        .map(|entry| fs::read_to_string(entry.unwrap().path()).unwrap())
        .collect();
    assert_eq!(files.len(), 2, "{files:?}");
    assert!(files
        .iter()
        .any(|text| text.contains("SELECT id, name, note FROM items WHERE id = ?")));
}

#[test]
fn server_errors_become_compile_errors_at_the_macro() {
    let url = require_server!("vorn_native:native-pass");
    let output = build(
        "live_sql_error",
        r#"fn main() { let _ = vorn::query!("SELEKT 1"); }"#,
        &[("DATABASE_URL", url)],
    );
    let found = errors(&output);
    assert_eq!(found.len(), 1, "{found:?}");
    assert!(
        found[0].starts_with(
            "src/main.rs:1:21: error: error returned from database: 1064 (42000): You have an error in your SQL syntax"
        ),
        "{found:?}"
    );

    let refused = require_server!("vorn_native:wrong");
    let output = build(
        "live_refused",
        r#"fn main() { let _ = vorn::query!("SELECT 1"); }"#,
        &[("DATABASE_URL", refused)],
    );
    let found = errors(&output);
    assert_eq!(found.len(), 1, "{found:?}");
    assert!(
        found[0].starts_with(
            "src/main.rs:1:21: error: error returned from database: 1045 (28000): Access denied"
        ),
        "{found:?}"
    );
}
