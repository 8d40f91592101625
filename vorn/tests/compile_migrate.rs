//! `migrate!` and `#[vorn::test]` through the real compiler: the values and
//! tests they expand to, and (under `ui/`) the errors they report, each at
//! its place.

use std::path::{Path, PathBuf};
use std::process::Command;

use vorn::migrate::{Migration, MigrationType, Migrator};

static MIGRATOR: Migrator = vorn::migrate!("tests/fixtures/migrations");

fn bytes(hex: &str) -> Vec<u8> {
    (0..hex.len())
        .step_by(2)
        .map(|i| u8::from_str_radix(&hex[i..i + 2], 16).unwrap())
        .collect()
}

#[test]
fn migrate_embeds_every_migration_with_its_checksum() {
    // Checksums as `sha384sum` prints them for the fixture files.
    let expected = [
        (1, "create users", MigrationType::Simple, false, include_str!("fixtures/migrations/1_create_users.sql"),
         "b83db46756056e9ec050b673ea6de5dc19ef8e3a699d3b6bc75b306844517185048f0310aa8efff64696f2830348bdfb"),
        (2, "add name index", MigrationType::ReversibleUp, true,
         include_str!("fixtures/migrations/2_add_name_index.up.sql"),
         "13f14309dad67bbef832b7d85d27a943ca7a17a8e1157facc9691b8c8741361f2bc105ad0166eada1309478017ccbaec"),
        (2, "add name index", MigrationType::ReversibleDown, false,
         include_str!("fixtures/migrations/2_add_name_index.down.sql"),
         "59ef050366f220e3f5d2ba5a241869063b9ecab0c3f0aeeac68297962196a6d886171282fa59c7edcbb87c02ad320284"),
        (10, "seed users", MigrationType::Simple, false, include_str!("fixtures/migrations/10_seed_users.sql"),
         "83e005e178cfe12819117f2fac948aaebf15a0224ec8df7f430ee604b4c96427bd8096dba55212927feac697caed5609"),
    ];
    let versions: Vec<i64> = MIGRATOR.iter().map(|m| m.version).collect();
    assert_eq!(
        versions,
        [1, 2, 2, 10],
        "sorted by version; README and notes.sql are passed over"
    );
    for (version, description, migration_type, no_tx, sql, checksum) in expected {
        let found: &Migration = MIGRATOR
            .iter()
            .find(|m| m.version == version && m.migration_type == migration_type)
            .unwrap_or_else(|| panic!("migration {version} {migration_type:?} missing"));
        assert_eq!(found.description, description);
        assert_eq!(found.no_tx, no_tx, "{description}");
        assert_eq!(found.sql, sql, "{description}");
        assert_eq!(*found.checksum, *bytes(checksum), "{description}");
    }
    assert!(
        MIGRATOR.locking && !MIGRATOR.ignore_missing,
        "other fields keep their defaults"
    );
}

#[test]
fn migrate_works_in_expression_position() {
    let migrator = vorn::migrate!("./tests/fixtures/migrations");
    assert_eq!(migrator, MIGRATOR);
}

#[vorn::test]
async fn parameterless_test_runs_its_body() {
    let value = async { 40 + 2 }.await;
    assert_eq!(value, 42);
}

#[vorn::test]
async fn parameterless_test_returns_its_result() -> Result<(), String> {
    let parsed: i64 = "7".parse().map_err(|e| format!("{e}"))?;
    assert_eq!(parsed, 7);
    Ok(())
}

#[vorn::test]
#[should_panic(expected = "the body ran")]
async fn parameterless_test_failures_fail_the_test() {
    panic!("the body ran");
}

// One-line bodies, with and without a database parameter, compile cleanly in
// a module that denies warnings: the expansion adds no braces of its own that
// the compiler would call unnecessary.
#[deny(warnings)]
mod one_line_bodies {
    #[vorn::test]
    async fn parameterless() -> Result<(), String> {
        Ok(())
    }

    #[vorn::test]
    fn not_async() -> Result<(), String> {
        Ok(())
    }

    #[vorn::test]
    async fn inner_attributes_stay_in_the_body() {
        #![allow(unused_variables)]
        let unused = 1;
    }

    #[vorn::test(migrations = false)]
    #[should_panic(expected = "DATABASE_URL must be set")]
    async fn with_a_database(conn: vorn::mysql::MySqlConnection) {
        drop(conn)
    }
}

// Every parameter form and attribute form compiles; run without
// `DATABASE_URL` (this test binary never has one), each fails before it
// starts, naming itself and saying to set it. What they do with a database
// is tested against the server in `testing_live.rs`.
mod database {
    use vorn::migrate::Migrator;
    use vorn::mysql::{MySqlConnectOptions, MySqlConnection, MySqlPool, MySqlPoolOptions};

    pub static MIGRATOR: Migrator = vorn::migrate!("tests/fixtures/migrations");

    #[vorn::test(
        migrations = "tests/fixtures/migrations",
        fixtures("users", "posts"),
        fixtures(path = "fixtures/shared", scripts("tags")),
        fixtures("fixtures/users.sql")
    )]
    #[should_panic(
        expected = "compile_migrate::database::says_to_set_database_url: DATABASE_URL must be set to run \
                    tests that take a database: set it in the environment or in the crate's .env file"
    )]
    async fn says_to_set_database_url(_pool: MySqlPool) {}

    #[vorn::test(migrator = "crate::database::MIGRATOR")]
    #[should_panic(expected = "DATABASE_URL must be set")]
    async fn takes_a_migrator_by_path(_pool_opts: MySqlPoolOptions, _opts: MySqlConnectOptions) {}

    // The wrapper's own locals do not capture a test of the same name.
    #[vorn::test(migrator = "crate::database::MIGRATOR")]
    #[should_panic(expected = "compile_migrate::database::args: DATABASE_URL must be set")]
    async fn args(_conn: MySqlConnection) {}

    #[vorn::test(migrations = false)]
    #[should_panic(expected = "compile_migrate::database::f: DATABASE_URL must be set")]
    async fn f(_opts: MySqlConnectOptions) {}

    // The crate has no ./migrations directory, so nothing is applied by default.
    #[vorn::test]
    #[should_panic(expected = "DATABASE_URL must be set")]
    async fn default_migrations_need_the_directory(_conn: MySqlConnection) {}
}

/// The directory trybuild compiles the `ui` cases in; `migrate!` resolves
/// paths against it, so the fixtures are linked into it.
fn trybuild_project_dir() -> PathBuf {
    // As trybuild finds it: cargo's target directory (which honours
    // CARGO_TARGET_DIR and configuration), absolute.
    let cargo = std::env::var_os("CARGO").unwrap_or_else(|| "cargo".into());
    let output = Command::new(cargo)
        .args(["metadata", "--format-version=1", "--no-deps"])
        .current_dir(env!("CARGO_MANIFEST_DIR"))
        .output()
        .expect("cargo metadata runs");
    let metadata: serde_json::Value =
        serde_json::from_slice(&output.stdout).expect("cargo metadata prints JSON");
    let target = metadata["target_directory"]
        .as_str()
        .expect("target_directory");
    Path::new(target)
        .join("tests")
        .join("trybuild")
        .join(env!("CARGO_PKG_NAME"))
}

fn link_fixtures(project: &Path) {
    std::fs::create_dir_all(project).unwrap();
    let link = project.join("fixtures");
    let target = Path::new(env!("CARGO_MANIFEST_DIR"))
        .join("tests")
        .join("fixtures");
    if std::fs::read_link(&link).ok().as_deref() != Some(target.as_path()) {
        let _ = std::fs::remove_file(&link);
        std::os::unix::fs::symlink(&target, &link).unwrap();
    }
}

#[test]
fn ui() {
    link_fixtures(&trybuild_project_dir());
    let t = trybuild::TestCases::new();
    t.pass("tests/ui/migrate/pass_*.rs");
    t.compile_fail("tests/ui/migrate/fail_*.rs");
    t.compile_fail("tests/ui/test_attr/fail_*.rs");
}

/// A client crate whose `migrate!` reads `./migrations`, built with real cargo
/// in `target` (with `env` set); (whether the crate was compiled, what the
/// program printed: the number of migrations, everything cargo printed).
fn build_migrations_client(
    dir: &Path,
    target: &str,
    env: &[(&str, &str)],
) -> (bool, String, String) {
    let mut cargo = Command::new(env!("CARGO"));
    cargo
        .args(["run", "--quiet", "--message-format=json"])
        .current_dir(dir)
        .env(
            "CARGO_TARGET_DIR",
            Path::new(env!("CARGO_TARGET_TMPDIR")).join(target),
        )
        .env_remove("RUSTC_BOOTSTRAP");
    for (key, value) in env {
        cargo.env(key, value);
    }
    let output = cargo.output().expect("cargo runs");
    let stdout = String::from_utf8_lossy(&output.stdout).into_owned();
    let everything = format!("{stdout}{}", String::from_utf8_lossy(&output.stderr));
    assert!(output.status.success(), "{everything}");
    let compiled = stdout.lines().any(|line| {
        line.contains("\"reason\":\"compiler-artifact\"")
            && line.contains("migrations-client")
            && line.contains("\"fresh\":false")
    });
    let printed = stdout
        .lines()
        .filter(|line| !line.starts_with('{'))
        .collect::<Vec<_>>()
        .join("\n");
    (compiled, printed, everything)
}

fn write_migrations_client(name: &str, build_script: bool) -> PathBuf {
    let dir = Path::new(env!("CARGO_TARGET_TMPDIR"))
        .join("migrate-crates")
        .join(name);
    let _ = std::fs::remove_dir_all(&dir);
    std::fs::create_dir_all(dir.join("src")).unwrap();
    std::fs::create_dir_all(dir.join("migrations")).unwrap();
    std::fs::write(
        dir.join("Cargo.toml"),
        format!(
            "[package]\nname = \"migrations-client\"\nversion = \"0.0.0\"\nedition = \"2021\"\npublish = false\n\n\
             [dependencies]\nvorn = {{ path = {:?} }}\n\n[workspace]\n",
            env!("CARGO_MANIFEST_DIR")
        ),
    )
    .unwrap();
    std::fs::write(
        dir.join("src/main.rs"),
        "static MIGRATOR: vorn::migrate::Migrator = vorn::migrate!(\"./migrations\");\n\
         fn main() { println!(\"{}\", MIGRATOR.iter().count()); }\n",
    )
    .unwrap();
    if build_script {
        std::fs::write(
            dir.join("build.rs"),
            "fn main() { println!(\"cargo:rerun-if-changed=migrations\"); }\n",
        )
        .unwrap();
    }
    std::fs::write(dir.join("migrations/1_init.sql"), "SELECT 1;\n").unwrap();
    dir
}

/// A migration added to or removed from the directory makes cargo expand
/// `migrate!` again where the compiler can be told about the directory (a
/// nightly compiler; a stable one with `RUSTC_BOOTSTRAP=1`, which is how this
/// test gets one), with no build script; an untouched directory rebuilds
/// nothing. On a stable compiler the guide's build-script line does it.
#[test]
fn a_new_migration_expands_migrate_again() {
    for (name, target, build_script, env) in [
        (
            "watched",
            "migrate-crates/target-tracked",
            false,
            &[("RUSTC_BOOTSTRAP", "1")][..],
        ),
        ("build_script", "query-crates/target", true, &[][..]),
    ] {
        let dir = write_migrations_client(name, build_script);
        let build = || build_migrations_client(&dir, target, env);
        let (compiled, printed, log) = build();
        assert!(compiled, "{name}: {log}");
        assert_eq!(printed, "1", "{name}");
        let (compiled, _, log) = build();
        assert!(!compiled, "{name}: rebuilt without a change: {log}");

        std::fs::write(dir.join("migrations/2_more.sql"), "SELECT 2;\n").unwrap();
        let (compiled, printed, log) = build();
        assert!(compiled, "{name}: not rebuilt for a new migration: {log}");
        assert_eq!(printed, "2", "{name}");
        let (compiled, _, log) = build();
        assert!(!compiled, "{name}: rebuilt without a change: {log}");

        std::fs::remove_file(dir.join("migrations/1_init.sql")).unwrap();
        let (compiled, printed, log) = build();
        assert!(
            compiled,
            "{name}: not rebuilt for a removed migration: {log}"
        );
        assert_eq!(printed, "1", "{name}");
    }
}
