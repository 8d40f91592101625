//! Compile tests of the query macros from cached query data. The macros read
//! their settings from the environment, a `.env` file and the crate's
//! directories, so each case is a small crate generated under the target
//! directory, with its own data and environment, and built (or run) with the
//! real compiler. The crates share one target directory so that `vorn` and
//! its dependencies are compiled once.

use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Command, Output};

const UI: &str = concat!(env!("CARGO_MANIFEST_DIR"), "/tests/ui/query");

/// One generated crate.
struct Case {
    name: &'static str,
    main: String,
    /// Environment variables set for the build (all others of the query
    /// macros are removed).
    env: Vec<(&'static str, String)>,
    /// Contents of the crate's `.env`; an empty one is written when none is
    /// given, so that no `.env` above the crate is read.
    dot_env: String,
    /// Whether the fixtures' `.vorn` directory is copied into the crate.
    data: Option<&'static str>,
    /// Puts the crate into a workspace whose root holds the data instead.
    in_workspace: bool,
    /// For a workspace member: the workspace root's `.env`, and no `.env` in
    /// the member itself, so that the search upwards from the compiler's
    /// directory finds the root's.
    root_dot_env: Option<String>,
    /// Makes the crate's `.env` a directory, which cannot be read.
    dot_env_dir: bool,
    /// Features of `vorn` the crate turns on.
    features: &'static [&'static str],
}

impl Case {
    fn new(name: &'static str, main: impl Into<String>) -> Self {
        Case {
            name,
            main: main.into(),
            env: Vec::new(),
            dot_env: String::new(),
            data: Some(".vorn"),
            in_workspace: false,
            root_dot_env: None,
            dot_env_dir: false,
            features: &[],
        }
    }
    fn features(mut self, features: &'static [&'static str]) -> Self {
        self.features = features;
        self
    }
    fn env(mut self, key: &'static str, value: impl Into<String>) -> Self {
        self.env.push((key, value.into()));
        self
    }
    fn dot_env(mut self, text: impl Into<String>) -> Self {
        self.dot_env = text.into();
        self
    }
    fn data(mut self, dir: Option<&'static str>) -> Self {
        self.data = dir;
        self
    }
    fn in_workspace(mut self) -> Self {
        self.in_workspace = true;
        self
    }
    fn root_dot_env(mut self, text: impl Into<String>) -> Self {
        self.in_workspace = true;
        self.root_dot_env = Some(text.into());
        self
    }
    fn dot_env_dir(mut self) -> Self {
        self.dot_env_dir = true;
        self
    }

    /// Writes the crate and returns the directory to build in.
    fn write(&self) -> PathBuf {
        let root = Path::new(env!("CARGO_TARGET_TMPDIR"))
            .join("query-crates")
            .join(self.name);
        let _ = fs::remove_dir_all(&root);
        let krate = if self.in_workspace {
            root.join("member")
        } else {
            root.clone()
        };
        fs::create_dir_all(krate.join("src")).unwrap();
        let vorn = Path::new(env!("CARGO_MANIFEST_DIR"));
        let workspace_table = if self.in_workspace {
            ""
        } else {
            "[workspace]\n"
        };
        fs::write(
            krate.join("Cargo.toml"),
            format!(
                "[package]\nname = \"{}\"\nversion = \"0.0.0\"\nedition = \"2021\"\npublish = false\n\n\
                 [dependencies]\nvorn = {{ path = {:?}, features = {:?} }}\n\n{workspace_table}",
                self.name.replace('_', "-"),
                vorn,
                self.features
            ),
        )
        .unwrap();
        if self.in_workspace {
            fs::write(
                root.join("Cargo.toml"),
                "[workspace]\nmembers = [\"member\"]\nresolver = \"2\"\n",
            )
            .unwrap();
            fs::write(
                root.join(".env"),
                self.root_dot_env.as_deref().unwrap_or(""),
            )
            .unwrap();
        }
        fs::write(krate.join("src/main.rs"), &self.main).unwrap();
        if self.dot_env_dir {
            fs::create_dir_all(krate.join(".env")).unwrap();
        } else if self.root_dot_env.is_none() {
            fs::write(krate.join(".env"), &self.dot_env).unwrap();
        }
        copy_dir(&Path::new(UI).join("queries"), &krate.join("queries"));
        if let Some(data) = self.data {
            let target = if self.in_workspace {
                root.join(".vorn")
            } else {
                krate.join(".vorn")
            };
            copy_dir(&Path::new(UI).join(data), &target);
        }
        krate
    }

    fn cargo(&self, command: &str) -> Output {
        self.cargo_as(command, "short")
    }

    fn cargo_as(&self, command: &str, message_format: &str) -> Output {
        let dir = self.write();
        let mut cargo = Command::new(env!("CARGO"));
        cargo
            .arg(command)
            .arg("--quiet")
            .arg(format!("--message-format={message_format}"))
            .current_dir(&dir)
            .env(
                "CARGO_TARGET_DIR",
                Path::new(env!("CARGO_TARGET_TMPDIR")).join("query-crates/target"),
            )
            .env_remove("DATABASE_URL")
            .env_remove("VORN_OFFLINE")
            .env_remove("VORN_OFFLINE_DIR");
        for (key, value) in &self.env {
            cargo.env(key, value);
        }
        cargo.output().expect("cargo runs")
    }

    /// Builds the crate and returns its error lines (`src/main.rs:L:C: error: ...`).
    fn errors(&self) -> Vec<String> {
        let output = self.cargo("build");
        let stderr = String::from_utf8_lossy(&output.stderr);
        assert!(
            !output.status.success(),
            "{} built, but errors were expected",
            self.name
        );
        let errors: Vec<String> = stderr
            .lines()
            .filter(|line| line.starts_with("src/main.rs:") && line.contains(": error"))
            .map(str::to_owned)
            .collect();
        assert!(!errors.is_empty(), "no errors found in:\n{stderr}");
        errors
    }

    fn assert_builds(&self) {
        let output = self.cargo("build");
        assert!(
            output.status.success(),
            "{} failed to build:\n{}",
            self.name,
            String::from_utf8_lossy(&output.stderr)
        );
    }
}

fn copy_dir(from: &Path, to: &Path) {
    fs::create_dir_all(to).unwrap();
    for entry in fs::read_dir(from).unwrap() {
        let entry = entry.unwrap();
        fs::copy(entry.path(), to.join(entry.file_name())).unwrap();
    }
}

fn ui_file(name: &str) -> String {
    fs::read_to_string(Path::new(UI).join(name)).unwrap()
}

/// One query against the cached accounts data.
const ONE_QUERY: &str = r#"fn main() { let _ = vorn::query!("SELECT id, name FROM accounts"); }"#;

#[test]
fn every_output_form_expands_from_cached_data_and_runs() {
    let case = Case::new("offline_ok", ui_file("offline_ok.rs"));
    let output = case.cargo("run");
    assert!(
        output.status.success(),
        "offline_ok failed:\n{}",
        String::from_utf8_lossy(&output.stderr)
    );
    assert_eq!(
        String::from_utf8_lossy(&output.stdout),
        "offline expansions ok\n"
    );
}

#[test]
fn compile_errors_land_where_the_user_reads_them() {
    let case =
        Case::new("offline_errors", ui_file("offline_errors.rs")).env("VORN_OFFLINE", "true");
    let mut expected: Vec<String> = ui_file("offline_errors.expected")
        .lines()
        .map(str::to_owned)
        .collect();
    let mut errors = case.errors();
    expected.sort();
    errors.sort();
    assert_eq!(errors, expected);
}

#[test]
fn offline_switch_accepts_true_in_any_case_or_one() {
    for (name, value) in [("offline_one", "1"), ("offline_upper", "TRUE")] {
        Case::new(name, ONE_QUERY)
            .env("VORN_OFFLINE", value)
            .env("DATABASE_URL", "postgres://localhost/db")
            .assert_builds();
    }
    let errors = Case::new("offline_yes", ONE_QUERY)
        .env("VORN_OFFLINE", "yes")
        .env("DATABASE_URL", "postgres://localhost/db")
        .errors();
    assert_eq!(
        errors,
        ["src/main.rs:1:21: error: no database driver found matching URL scheme \"postgres\"; the corresponding \
          Cargo feature may need to be enabled"]
    );
}

#[test]
fn missing_data_without_a_url_asks_for_one() {
    let errors = Case::new("no_data", ONE_QUERY).data(None).errors();
    assert_eq!(
        errors,
        ["src/main.rs:1:21: error: set `DATABASE_URL` to use query macros online, or run `cargo vorn prepare` to \
          update the query cache"]
    );
    // `VORN_OFFLINE_DIR` from the environment directs saving only, not reading.
    let errors = Case::new("no_data_env_dir", ONE_QUERY)
        .data(None)
        .env("VORN_OFFLINE_DIR", format!("{UI}/.vorn"))
        .errors();
    assert!(
        errors[0].ends_with(
            "error: set `DATABASE_URL` to use query macros online, or run `cargo vorn prepare` to \
          update the query cache"
        ),
        "{errors:?}"
    );
}

#[test]
fn environment_wins_over_dot_env() {
    // `.env` alone: its URL is used (and its scheme has no driver).
    let from_file = Case::new("dotenv_url", ONE_QUERY)
        .dot_env("DATABASE_URL=postgres://a/db\n")
        .errors();
    assert!(from_file[0].ends_with("matching URL scheme \"postgres\"; the corresponding Cargo feature may need to be enabled"), "{from_file:?}");
    // The environment's URL wins over the file's.
    let from_env = Case::new("dotenv_url_env", ONE_QUERY)
        .dot_env("DATABASE_URL=postgres://a/db\n")
        .env("DATABASE_URL", "sqlite://b/db")
        .errors();
    assert!(
        from_env[0].contains("matching URL scheme \"sqlite\""),
        "{from_env:?}"
    );
    // The offline switch may come from the file while the URL comes from the environment.
    Case::new("dotenv_offline", ONE_QUERY)
        .dot_env("# settings\nexport VORN_OFFLINE='true'\n")
        .env("DATABASE_URL", "postgres://a/db")
        .assert_builds();
}

/// A `DATABASE_URL` that does not parse is reported with where it came from,
/// its password masked.
#[test]
fn a_bad_url_names_its_source_and_hides_the_password() {
    let errors = Case::new("bad_url_env", ONE_QUERY)
        .env("DATABASE_URL", "mysql//u:secret@x")
        .errors();
    assert_eq!(
        errors,
        ["src/main.rs:1:21: error: relative URL without a base; the URL `mysql//u:***@x` is `DATABASE_URL` \
          from the environment"]
    );
    let case = Case::new("bad_url_dot_env", ONE_QUERY)
        .dot_env("DATABASE_URL=mysql://u:secret@h:99999/db\n");
    let dot_env = Path::new(env!("CARGO_TARGET_TMPDIR")).join("query-crates/bad_url_dot_env/.env");
    assert_eq!(
        case.errors(),
        [format!(
            "src/main.rs:1:21: error: invalid port number; the URL `mysql://u:***@h:99999/db` is `DATABASE_URL` \
             from {dot_env:?}"
        )]
    );
}

/// A server that cannot be reached is named by host and port, or by its
/// socket path, in the message the compiler shows.
#[test]
fn an_unreachable_server_is_named() {
    // A port nothing listens on: one the system just handed out and took back.
    let port = std::net::TcpListener::bind("127.0.0.1:0")
        .unwrap()
        .local_addr()
        .unwrap()
        .port();
    let errors = Case::new("server_down", ONE_QUERY)
        .env(
            "DATABASE_URL",
            format!("mysql://u:secret@127.0.0.1:{port}/db"),
        )
        .errors();
    assert_eq!(
        errors,
        [format!(
            "src/main.rs:1:21: error: error communicating with database: Connection refused (os error 111) \
             (connecting to 127.0.0.1:{port})"
        )]
    );
    let errors = Case::new("socket_missing", ONE_QUERY)
        .env(
            "DATABASE_URL",
            "mysql://u@localhost/db?socket=/nonexistent/vorn.sock",
        )
        .errors();
    assert_eq!(
        errors,
        ["src/main.rs:1:21: error: error communicating with database: No such file or directory (os error 2) \
          (connecting to the socket /nonexistent/vorn.sock)"]
    );
}

#[test]
fn data_directory_from_dot_env_is_searched_first() {
    Case::new("dotenv_offline_dir", ONE_QUERY)
        .data(None)
        .dot_env(format!("VORN_OFFLINE_DIR=\"{UI}/.vorn\"\n"))
        .assert_builds();
}

#[test]
fn data_at_the_workspace_root_is_found() {
    Case::new("workspace_root", ONE_QUERY)
        .in_workspace()
        .assert_builds();
}

#[test]
fn cached_data_of_another_database_has_no_driver() {
    let errors = Case::new(
        "other_db",
        r#"fn main() { let _ = vorn::query!("SELECT 8"); }"#,
    )
    .data(Some("other-db/.vorn"))
    .errors();
    assert_eq!(
        errors,
        ["src/main.rs:1:21: error: found cached data for database \"PostgreSQL\" but no matching driver; the \
          corresponding Cargo feature may need to be enabled (in .vorn/query-70397b87a447e9a2b5d87f9100b10abfb6732bbb0abf27fff44ac9621dea65b0.json)"]
    );
}

/// Against the test MariaDB server (started by the test scripts; skipped
/// without one): a live describe builds, and `VORN_OFFLINE_DIR` receives the
/// query data that a later offline build then uses.
#[test]
fn live_describe_builds_and_saves_query_data() {
    let Ok(port) = std::env::var("VORN_TEST_MARIADB_PLAIN_PORT") else {
        eprintln!("skipped: no test MariaDB server");
        return;
    };
    let host = std::env::var("VORN_TEST_MARIADB_HOST").unwrap_or_else(|_| "127.0.0.1".into());
    let url = format!("mysql://vorn_native:native-pass@{host}:{port}/vorn_test");
    let saved = Path::new(env!("CARGO_TARGET_TMPDIR")).join("query-crates/live-saved");
    let _ = fs::remove_dir_all(&saved);
    fs::create_dir_all(&saved).unwrap();
    let main = r#"fn main() {
        let id = 1i32;
        let query = vorn::query!("SELECT id, name, note FROM items WHERE id = ?", id);
        assert_eq!(query.sql(), "SELECT id, name, note FROM items WHERE id = ?");
    }"#;
    Case::new("live", main)
        .data(None)
        .env("DATABASE_URL", url)
        .env("VORN_OFFLINE_DIR", saved.to_str().unwrap())
        .assert_builds();
    let files: Vec<_> = fs::read_dir(&saved)
        .unwrap()
        .map(|e| e.unwrap().path())
        .collect();
    assert_eq!(files.len(), 1, "{files:?}");
    let document = fs::read_to_string(&files[0]).unwrap();
    assert!(
        document.starts_with("{\n  \"db_name\": \"MySQL\",\n"),
        "{document}"
    );
    assert!(document.ends_with("}\n"));

    Case::new("live_saved_offline", main)
        .data(None)
        .dot_env(format!("VORN_OFFLINE_DIR={}\n", saved.display()))
        .env("VORN_OFFLINE", "true")
        .assert_builds();
}

/// A crate with its own hand-written query data (members in other orders,
/// extra members, `nullable` with nulls and too few entries, every mapped
/// column type) builds and decodes rows as the type table says.
#[test]
fn hand_written_query_data_builds_and_decodes_rows() {
    let case = Case::new("handmade_ok", ui_file("handmade_ok.rs")).data(Some("handmade/.vorn"));
    let output = case.cargo("run");
    assert!(
        output.status.success(),
        "handmade_ok failed:\n{}",
        String::from_utf8_lossy(&output.stderr)
    );
    assert_eq!(String::from_utf8_lossy(&output.stdout), "handmade ok\n");
}

/// Every error of a crate with hand-written query data lands at the
/// invocation or the argument with the documented message.
#[test]
fn hand_written_query_data_errors_carry_their_messages() {
    let case =
        Case::new("handmade_errors", ui_file("handmade_errors.rs")).data(Some("handmade/.vorn"));
    // `$CRATE` stands for the generated crate's directory.
    let krate = Path::new(env!("CARGO_TARGET_TMPDIR")).join("query-crates/handmade_errors");
    let mut expected: Vec<String> = ui_file("handmade_errors.expected")
        .lines()
        .map(|line| line.replace("$CRATE", krate.to_str().unwrap()))
        .collect();
    let mut errors = case.errors();
    expected.sort();
    errors.sort();
    assert_eq!(errors, expected);
}

/// A column that does not convert into its field is reported at the record
/// type, naming the column; a nullable one adds how to make it fit. Neither
/// that nor an override type that does not exist comes with help pointing
/// into the library's own sources.
#[test]
fn a_field_of_the_wrong_type_names_its_column_and_how_to_fix_it() {
    let main = r#"struct Person { id: String, name: String }
fn main() { let _ = vorn::query_as!(Person, "SELECT id, name FROM people"); }
fn other() { let _ = vorn::query!("SELECT override"); }
"#;
    let output = Case::new("field_mismatch", main)
        .data(Some("handmade/.vorn"))
        .cargo_as("build", "human");
    let stderr = String::from_utf8_lossy(&output.stderr);
    for expected in [
        "error[E0277]: the trait bound `std::string::String: From<i32>` is not satisfied: column `id` of type \
         `i32` does not convert into its field's type `std::string::String`\n --> src/main.rs:2:37",
        "= note: change the field's type, or override the column's type in the SQL (`SELECT x AS \"x: T\"`)",
        "error[E0277]: the trait bound `std::string::String: From<Option<std::string::String>>` is not satisfied: \
         column `name` may be NULL, so it decodes into `Option<std::string::String>`, which does not convert into \
         its field's type `std::string::String`\n --> src/main.rs:2:37",
        "= note: make the field an `Option<_>`, or, if the column is never NULL, override its nullability in the \
         SQL with `!` (`SELECT x AS \"x!\"`)",
        "error[E0425]: cannot find type `Missing` in this scope\n --> src/main.rs:3:35",
    ] {
        assert!(stderr.contains(expected), "missing {expected:?} in:\n{stderr}");
    }
    assert!(!stderr.contains("macros.rs"), "{stderr}");
    assert!(
        !stderr.contains(concat!(env!("CARGO_MANIFEST_DIR"), "/src")),
        "{stderr}"
    );
}

/// Without a `.env` of its own, a workspace member takes the settings of the
/// first `.env` found upwards from the compiler's directory; a `.env` that
/// exists but cannot be read stops the expansion and names the file.
#[test]
fn dot_env_is_searched_upwards_and_an_unreadable_one_is_reported() {
    Case::new("root_dot_env", ONE_QUERY)
        .data(None)
        .root_dot_env(format!("VORN_OFFLINE=1\nVORN_OFFLINE_DIR={UI}/.vorn\n"))
        .env("DATABASE_URL", "postgres://a/db")
        .assert_builds();
    // The expansion stops: the compiler reports it at the invocation and
    // shows the message below it.
    let case = Case::new("dot_env_dir", ONE_QUERY).dot_env_dir();
    assert_eq!(
        case.errors(),
        ["src/main.rs:1:21: error: proc macro panicked"]
    );
    let output = case.cargo_as("build", "human");
    let dir = Path::new(env!("CARGO_TARGET_TMPDIR")).join("query-crates/dot_env_dir/.env");
    let expected = format!(
        "= help: message: failed to load environment from {dir:?}, Is a directory (os error 21)\n"
    );
    let stderr = String::from_utf8_lossy(&output.stderr);
    assert!(stderr.contains(&expected), "{stderr}");
}

/// The parts of a client program that depend on the date and decimal crates:
/// the values 2024-02-29 23:59:59.999999, the Unix epoch and -12345.678900
/// in each crate's types.
fn date_values(krate: &str) -> &'static str {
    match krate {
        "time" => {
            "use vorn::types::time as t;
            let date = t::Date::from_calendar_date(2024, t::Month::February, 29).unwrap();
            let time = t::Time::from_hms_micro(23, 59, 59, 999_999).unwrap();
            let datetime = t::PrimitiveDateTime::new(date, time);
            let timestamp = datetime.assume_utc();
            let epoch = t::OffsetDateTime::UNIX_EPOCH;"
        }
        _ => {
            "use vorn::types::chrono as t;
            let date = t::NaiveDate::from_ymd_opt(2024, 2, 29).unwrap();
            let time = t::NaiveTime::from_hms_micro_opt(23, 59, 59, 999_999).unwrap();
            let datetime = date.and_time(time);
            let timestamp = datetime.and_utc();
            let epoch = t::DateTime::<t::Utc>::from_timestamp(0, 0).unwrap();"
        }
    }
}

fn decimal_value(krate: &str) -> &'static str {
    match krate {
        "bigdecimal" => {
            r#"let decimal: vorn::types::bigdecimal::BigDecimal = "-12345.678900".parse().unwrap();"#
        }
        _ => {
            r#"let decimal: vorn::types::rust_decimal::Decimal = "-12345.678900".parse().unwrap();"#
        }
    }
}

const OPTIONAL_MAIN: &str = r#"// Date, time and decimal columns decode into the types of the first enabled
// feature, from text and binary rows; arguments of those types pass the
// checks. Generated by compile_query.rs.
use vorn::mysql::{ColumnFlags as F, ColumnType as C, MySqlColumn, MySqlRow, MySqlTypeInfo};

fn main() {
    /*VALUES*/
    let columns: Vec<MySqlColumn> = [C::Date, C::Time, C::Datetime, C::Timestamp, C::NewDecimal]
        .map(|ty| MySqlColumn::new("c", MySqlTypeInfo::new(ty, F::BINARY, Some(26))))
        .to_vec();
    let mut q = vorn::query!("SELECT optional types");
    let text = [Some("2024-02-29"), Some("23:59:59.999999"), Some("2024-02-29 23:59:59.999999"), None,
        Some("-12345.678900")];
    let r = q.map_row(MySqlRow::from_text(columns.clone(), text).unwrap()).unwrap();
    assert_eq!((r.o_date, r.o_time, r.o_datetime, r.o_timestamp, r.o_decimal),
        (date, time, datetime, None, decimal.clone()));
    let binary: [Option<&[u8]>; 5] = [Some(&[0xE8, 0x07, 2, 29]),
        Some(&[0, 0, 0, 0, 0, 23, 59, 59, 0x3F, 0x42, 0x0F, 0]),
        Some(&[0xE8, 0x07, 2, 29, 23, 59, 59, 0x3F, 0x42, 0x0F, 0]), Some(&[0xB2, 0x07, 1, 1]),
        Some(b"-12345.678900")];
    let r = q.map_row(MySqlRow::from_binary(columns, binary).unwrap()).unwrap();
    assert_eq!((r.o_date, r.o_time, r.o_datetime, r.o_timestamp, r.o_decimal),
        (date, time, datetime, Some(epoch), decimal.clone()));

    let insert = vorn::query!("INSERT INTO events VALUES (?, ?, ?, ?, ?)", date, time, datetime, timestamp, decimal);
    assert!(insert.arguments().is_ok());
    /*UUID*/
    println!("optional ok");
}
"#;

const UUID_PART: &str = r#"// UUIDs are never inferred: overrides name them.
    let id = vorn::types::uuid::Uuid::from_u128(0x67e5504410b1426f9247bb680e5fe0c8);
    let mut u = vorn::query!("SELECT uuid overrides");
    let columns = vec![
        MySqlColumn::new("id", MySqlTypeInfo::new(C::String, F::BINARY, Some(16)).with_charset(63)),
        MySqlColumn::new("h", MySqlTypeInfo::new(C::String, F::BINARY | F::UNSIGNED, Some(108)).with_charset(33)),
    ];
    let values: [Option<&[u8]>; 2] = [Some(id.as_bytes()), Some(b"67e55044-10b1-426f-9247-bb680e5fe0c8")];
    let r = u.map_row(MySqlRow::from_text(columns, values).unwrap()).unwrap();
    assert_eq!((r.id, r.h), (id, vorn::types::uuid::Hyphenated(id)));"#;

/// Each combination of the optional features builds a client whose date,
/// time and decimal columns have the types of the first enabled feature in
/// the order time, chrono, bigdecimal, rust_decimal; the program checks the
/// values it decodes.
#[test]
fn optional_features_give_date_time_and_decimal_columns_their_types() {
    let combinations: [(&'static str, &'static [&'static str], &str, &str); 3] = [
        (
            "optional_time_rust_decimal",
            &["time", "rust_decimal"],
            "time",
            "rust_decimal",
        ),
        (
            "optional_chrono_bigdecimal",
            &["chrono", "bigdecimal", "uuid"],
            "chrono",
            "bigdecimal",
        ),
        (
            "optional_all",
            &[
                "time",
                "chrono",
                "bigdecimal",
                "rust_decimal",
                "uuid",
                "json",
            ],
            "time",
            "bigdecimal",
        ),
    ];
    for (name, features, dates, decimals) in combinations {
        let uuid = if features.contains(&"uuid") {
            UUID_PART
        } else {
            ""
        };
        let values = format!("{}\n    {}", date_values(dates), decimal_value(decimals));
        let main = OPTIONAL_MAIN
            .replace("/*VALUES*/", &values)
            .replace("/*UUID*/", uuid);
        let output = Case::new(name, main)
            .data(Some("optional/.vorn"))
            .features(features)
            .cargo("run");
        assert!(
            output.status.success(),
            "{name} failed:\n{}",
            String::from_utf8_lossy(&output.stderr)
        );
        assert_eq!(
            String::from_utf8_lossy(&output.stdout),
            "optional ok\n",
            "{name}"
        );
    }
}

/// Features that bring no date or decimal types leave the messages that
/// name the feature to enable exactly as they are without any feature.
#[test]
fn without_a_date_or_decimal_feature_the_columns_name_the_feature() {
    let main = r#"fn main() {
    let _ = vorn::query!("SELECT optional types");
    let _ = vorn::query!("INSERT INTO events VALUES (?, ?, ?, ?, ?)", 1, 2, 3, 4, 5);
}
"#;
    let mut errors = Case::new("optional_none", main)
        .data(Some("optional/.vorn"))
        .features(&["uuid", "json"])
        .errors();
    errors.sort();
    assert_eq!(
        errors,
        [
            "src/main.rs:2:13: error: Vorn feature `bigdecimal` required for type DECIMAL of column #5 (\"o_decimal\")",
            "src/main.rs:2:13: error: Vorn feature `time` required for type DATE of column #1 (\"o_date\")",
            "src/main.rs:2:13: error: Vorn feature `time` required for type DATETIME of column #3 (\"o_datetime\")",
            "src/main.rs:2:13: error: Vorn feature `time` required for type TIME of column #2 (\"o_time\")",
            "src/main.rs:2:13: error: Vorn feature `time` required for type TIMESTAMP of column #4 (\"o_timestamp\")",
            "src/main.rs:2:13: error[E0277]: the trait bound `(): vorn::Decode<'_, MySql>` is not satisfied: the trait \
             `vorn::Decode<'_, MySql>` is not implemented for `()`",
            "src/main.rs:3:13: error: optional vorn feature `time` required for type DATE of param #1",
        ]
    );
}

/// What an expansion depends on is named so that none of it is kept in what
/// the build makes: a password in `DATABASE_URL` and the text of `.env` appear
/// in no artifact, incremental cache or fingerprint of the crate, except in
/// cargo's dep-info, which must keep a variable's value to notice a new one.
#[test]
fn secrets_an_expansion_depends_on_stay_out_of_the_build_output() {
    const ENV_SECRET: &str = "EnvSecret4711";
    const DOT_ENV_SECRET: &str = "DotEnvSecret4711";
    // The crate's entries: `secret_kept_out-<hash>…` in `deps` and
    // `incremental`, `secret-kept-out-<hash>/` in `.fingerprint`; earlier
    // builds' are removed first (incremental sessions outlive a rebuild).
    let debug = Path::new(env!("CARGO_TARGET_TMPDIR")).join("query-crates/target/debug");
    let entries = || {
        ["deps", "incremental", ".fingerprint"]
            .iter()
            .flat_map(|dir| {
                fs::read_dir(debug.join(dir))
                    .into_iter()
                    .flatten()
                    .flatten()
            })
            .filter(|entry| {
                let name = entry.file_name().to_string_lossy().replace('-', "_");
                name.starts_with("secret_kept_out_")
            })
            .map(|entry| entry.path())
            .collect::<Vec<_>>()
    };
    for path in entries() {
        let _ = fs::remove_dir_all(&path).or_else(|_| fs::remove_file(&path));
    }
    Case::new("secret_kept_out", ONE_QUERY)
        .env("DATABASE_URL", format!("mysql://u:{ENV_SECRET}@h/db"))
        .env("VORN_OFFLINE", "true")
        .dot_env(format!("# {DOT_ENV_SECRET}\n"))
        .assert_builds();

    fn files(path: PathBuf, out: &mut Vec<PathBuf>) {
        if path.is_dir() {
            for entry in fs::read_dir(&path).unwrap().flatten() {
                files(entry.path(), out);
            }
        } else {
            out.push(path);
        }
    }
    let mut paths = Vec::new();
    for entry in entries() {
        files(entry, &mut paths);
    }
    let mut leaks = Vec::new();
    let mut dep_info_has_it = false;
    for path in paths {
        let bytes = fs::read(&path).unwrap();
        let has = |secret: &str| bytes.windows(secret.len()).any(|w| w == secret.as_bytes());
        let name = path.file_name().unwrap().to_string_lossy().into_owned();
        let dep_info = name.ends_with(".d") || name.starts_with("dep-");
        dep_info_has_it |= dep_info && has(ENV_SECRET);
        if has(DOT_ENV_SECRET) || (has(ENV_SECRET) && !dep_info) {
            leaks.push(path);
        }
    }
    assert!(leaks.is_empty(), "secrets kept in {leaks:?}");
    assert!(dep_info_has_it, "the variable is not tracked");
}

/// Cargo expands the query macros again exactly when something their answer
/// depends on changes: the query-data file read, the query file, `.env`,
/// `DATABASE_URL` and `VORN_OFFLINE`; with nothing changed, or only a variable
/// that offline expansion does not consult, the crate is not rebuilt.
#[test]
fn the_crate_is_rebuilt_exactly_when_an_answer_could_change() {
    let main = r#"fn main() {
    fn type_of<T>(_: &T) -> &'static str { std::any::type_name::<T>() }
    let count = vorn::query_scalar!("SELECT COUNT(*) FROM accounts");
    let file = vorn::query_file_scalar!("queries/count.sql");
    println!("{} {}", type_of(&count).contains("i64"), type_of(&file).contains("i64"));
}
"#;
    let case = Case::new("rebuilds", main);
    let dir = case.write();
    fs::write(
        dir.join("queries/count.sql"),
        "SELECT COUNT(*) FROM accounts",
    )
    .unwrap();
    let data = dir
        .join(".vorn/query-69674cdbf1872963e0baa7585228d5d70c3d4bda332fe67a800c0e9840ddd419.json");

    // Runs cargo in the crate as it is now; (whether the crate was compiled,
    // success, the program's output, everything cargo printed).
    let cargo = |command: &str, env: &[(&str, &str)]| {
        let mut cargo = Command::new(env!("CARGO"));
        cargo
            .args([command, "--message-format=json"])
            .current_dir(&dir)
            .env(
                "CARGO_TARGET_DIR",
                Path::new(env!("CARGO_TARGET_TMPDIR")).join("query-crates/target"),
            )
            .env_remove("DATABASE_URL")
            .env_remove("VORN_OFFLINE")
            .env_remove("VORN_OFFLINE_DIR");
        for (key, value) in env {
            cargo.env(key, value);
        }
        let output = cargo.output().expect("cargo runs");
        let stdout = String::from_utf8_lossy(&output.stdout).into_owned();
        let compiled = stdout.lines().any(|line| {
            line.contains("\"reason\":\"compiler-artifact\"")
                && line.contains("rebuilds")
                && line.contains("\"fresh\":false")
        }) || stdout.lines().any(|line| {
            line.contains("\"reason\":\"compiler-message\"") && line.contains("rebuilds")
        });
        let answer = stdout
            .lines()
            .filter(|line| !line.starts_with('{'))
            .collect::<Vec<_>>()
            .join("\n");
        // Compiler messages are JSON lines on standard output.
        (
            compiled,
            output.status.success(),
            answer,
            stdout + &String::from_utf8_lossy(&output.stderr),
        )
    };

    let (compiled, ok, answer, stderr) = cargo("run", &[]);
    assert!(compiled && ok, "{stderr}");
    assert_eq!(answer, "true true");
    let (compiled, ok, _, stderr) = cargo("build", &[]);
    assert!(!compiled && ok, "rebuilt without a change: {stderr}");
    // Offline expansion does not consult `VORN_OFFLINE_DIR` from the environment.
    let (compiled, ok, _, stderr) = cargo("build", &[("VORN_OFFLINE_DIR", "/nowhere")]);
    assert!(
        !compiled && ok,
        "rebuilt for a variable not consulted: {stderr}"
    );

    // The data file now describes a 32-bit column.
    let text = fs::read_to_string(&data).unwrap();
    fs::write(&data, text.replace("\"LongLong\"", "\"Long\"")).unwrap();
    let (compiled, ok, answer, stderr) = cargo("run", &[]);
    assert!(compiled && ok, "{stderr}");
    assert_eq!(answer, "false false");

    // The query file names another statement, which takes an argument.
    fs::write(
        dir.join("queries/count.sql"),
        "SELECT id FROM accounts WHERE name = ?\n",
    )
    .unwrap();
    let (compiled, ok, _, stderr) = cargo("build", &[]);
    assert!(compiled && !ok, "{stderr}");
    assert!(stderr.contains("expected 1 parameters, got 0"), "{stderr}");
    fs::write(
        dir.join("queries/count.sql"),
        "SELECT COUNT(*) FROM accounts",
    )
    .unwrap();
    let (_, ok, _, stderr) = cargo("build", &[]);
    assert!(ok, "{stderr}");

    // Each variable, set or changed, makes the crate expand again; a URL of
    // no known scheme, used once offline is off, is then refused.
    let (compiled, ok, _, stderr) = cargo("build", &[("VORN_OFFLINE", "true")]);
    assert!(compiled && ok, "{stderr}");
    let offline_url = [
        ("VORN_OFFLINE", "true"),
        ("DATABASE_URL", "postgres://a/db"),
    ];
    let (compiled, ok, _, stderr) = cargo("build", &offline_url);
    assert!(compiled && ok, "{stderr}");
    let (compiled, ok, _, stderr) = cargo("build", &offline_url);
    assert!(!compiled && ok, "{stderr}");
    let (compiled, ok, _, stderr) = cargo("build", &[("DATABASE_URL", "postgres://a/db")]);
    assert!(compiled && !ok, "{stderr}");
    assert!(
        stderr.contains("no database driver found matching URL scheme")
            && stderr.contains("postgres"),
        "{stderr}"
    );

    // So does a changed `.env`.
    let (_, ok, _, stderr) = cargo("build", &[]);
    assert!(ok, "{stderr}");
    fs::write(dir.join(".env"), "DATABASE_URL=sqlite://b/db\n").unwrap();
    let (compiled, ok, _, stderr) = cargo("build", &[]);
    assert!(compiled && !ok, "{stderr}");
    assert!(
        stderr.contains("matching URL scheme") && stderr.contains("sqlite"),
        "{stderr}"
    );
}
