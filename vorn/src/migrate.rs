//! Embedded migrations: what `vorn::migrate!()` expands to, and applying
//! them.
//!
//! ```
//! static MIGRATOR: vorn::migrate::Migrator = vorn::migrate!("./tests/fixtures/migrations");
//! assert_eq!(MIGRATOR.migrations[0].version, 1);
//! ```
//!
//! ```no_run
//! # static MIGRATOR: vorn::migrate::Migrator = vorn::migrate!("./tests/fixtures/migrations");
//! # async fn example(conn: &mut vorn::mysql::MySqlConnection) -> Result<(), vorn::migrate::MigrateError> {
//! MIGRATOR.run(&mut *conn).await?; // applies what is pending, in version order
//! MIGRATOR.undo(&mut *conn, 1).await?; // reverts reversible migrations above 1
//! # Ok(())
//! # }
//! ```
//!
//! The rules are the C++ client's (`vorn-mysql/src/migrate`), shared with
//! `cargo vorn migrate`: the table `_vorn_migrations` of the connected
//! database records what is applied; each migration runs in a transaction
//! unless it is `no_tx`, its row written with `success = false` before and set
//! true after, so one that failed half way (MySQL commits DDL implicitly) is
//! reported dirty by the next run instead of being re-run; an applied
//! migration whose checksum changed, or (unless ignored) that is missing
//! here, fails the run before anything is applied; and a `GET_LOCK` named
//! after the database makes concurrent runners take turns.

use std::borrow::Cow;
use std::error::Error as StdError;
use std::fmt;

use crate::acquire::Acquire;
use crate::error::{BoxDynError, Error};
use crate::executor::BoxFuture;
use crate::mysql::connection::MigrateDirection;

/// The kind of a migration, told apart by its file name's suffix.
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash)]
pub enum MigrationType {
    /// `<version>_<description>.sql`: applied, never reverted.
    Simple,
    /// `<version>_<description>.up.sql`.
    ReversibleUp,
    /// `<version>_<description>.down.sql`: reverts the up migration of its version.
    ReversibleDown,
}

impl MigrationType {
    /// The type of a file name: `.up.sql` and `.down.sql` are reversible, any
    /// other name is simple.
    pub fn from_filename(name: &str) -> Self {
        if name.ends_with(MigrationType::ReversibleUp.suffix()) {
            MigrationType::ReversibleUp
        } else if name.ends_with(MigrationType::ReversibleDown.suffix()) {
            MigrationType::ReversibleDown
        } else {
            MigrationType::Simple
        }
    }

    /// The file-name suffix of this type.
    pub const fn suffix(&self) -> &'static str {
        match self {
            MigrationType::Simple => ".sql",
            MigrationType::ReversibleUp => ".up.sql",
            MigrationType::ReversibleDown => ".down.sql",
        }
    }

    /// Whether this kind has a down migration (`.up.sql` / `.down.sql`).
    pub const fn is_reversible(&self) -> bool {
        !matches!(self, MigrationType::Simple)
    }

    /// Whether this is the `.down.sql` half.
    pub const fn is_down_migration(&self) -> bool {
        matches!(self, MigrationType::ReversibleDown)
    }
}

/// One migration. Generated code builds these in constant context, borrowing
/// the SQL text that `include_str!` embeds.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct Migration {
    /// The version, the number at the start of the file name.
    pub version: i64,
    /// The description, from the rest of the file name, with `_` read as a space.
    pub description: Cow<'static, str>,
    /// Simple, or the up or down half of a reversible migration.
    pub migration_type: MigrationType,
    /// The SQL text of the file.
    pub sql: Cow<'static, str>,
    /// The file starts with `-- no-transaction`: run it outside a transaction.
    pub no_tx: bool,
    /// SHA-384 of `sql`, 48 bytes.
    pub checksum: Cow<'static, [u8]>,
}

/// A set of migrations, sorted by version.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct Migrator {
    /// The migrations, in version order.
    pub migrations: Cow<'static, [Migration]>,
    /// Do not fail when the database holds a version this set does not.
    pub ignore_missing: bool,
    /// Take a database lock while migrating.
    pub locking: bool,
}

impl Migrator {
    /// No migrations, every option at its default.
    pub const DEFAULT: Migrator = Migrator {
        migrations: Cow::Borrowed(&[]),
        ignore_missing: false,
        locking: true,
    };

    /// The migrations in version order.
    pub fn iter(&self) -> std::slice::Iter<'_, Migration> {
        self.migrations.iter()
    }

    /// Whether a migration of `version` is in this set.
    pub fn version_exists(&self, version: i64) -> bool {
        self.iter().any(|m| m.version == version)
    }

    /// Sets whether versions in the database that this set lacks are tolerated.
    pub fn set_ignore_missing(&mut self, ignore_missing: bool) -> &mut Self {
        self.ignore_missing = ignore_missing;
        self
    }

    /// Whether to hold the database's advisory lock while migrating (on by
    /// default; off, the caller keeps concurrent runners apart).
    pub fn set_locking(&mut self, locking: bool) -> &mut Self {
        self.locking = locking;
        self
    }

    /// Applies the pending migrations in version order (down scripts are
    /// passed over) on the connection `migrator` gives.
    ///
    /// Fails before applying anything when an applied migration is dirty
    /// (`Dirty`), was changed since (`VersionMismatch`) or is missing here
    /// (`VersionMissing`, unless `set_ignore_missing(true)`); a migration that
    /// fails is `ExecuteMigration` with its version, the ones before it
    /// staying applied.
    pub fn run<'a, A: Acquire<'a> + 'a>(
        &'a self,
        migrator: A,
    ) -> BoxFuture<'a, Result<(), MigrateError>> {
        self.apply(migrator, MigrateDirection::Run)
    }

    /// Reverts the applied reversible migrations whose version is above
    /// `target` (`target` itself stays), newest first, each with its down
    /// script. The same checks as `run` come first.
    pub fn undo<'a, A: Acquire<'a> + 'a>(
        &'a self,
        migrator: A,
        target: i64,
    ) -> BoxFuture<'a, Result<(), MigrateError>> {
        self.apply(migrator, MigrateDirection::Undo(target))
    }

    // Boxed here, where `Send` is checked for the one lifetime `'a`: as a
    // plain `async fn` the future could not be proven `Send` inside another
    // future (a spawned task) for every lifetime of the borrow.
    fn apply<'a, A: Acquire<'a> + 'a>(
        &'a self,
        migrator: A,
        direction: MigrateDirection,
    ) -> BoxFuture<'a, Result<(), MigrateError>> {
        Box::pin(async move {
            let mut connection = migrator.acquire().await.map_err(MigrateError::Execute)?;
            connection
                .migrate(
                    &self.migrations,
                    direction,
                    self.ignore_missing,
                    self.locking,
                )
                .await
                .map_err(MigrateError::from_runtime)
        })
    }
}

impl Default for Migrator {
    fn default() -> Self {
        Migrator::DEFAULT
    }
}

/// Why applying migrations failed.
#[derive(Debug)]
#[non_exhaustive]
pub enum MigrateError {
    /// Running a statement of the migrator itself failed.
    Execute(Error),
    /// Running the migration of this version failed.
    ExecuteMigration(Error, i64),
    /// Reading the migrations failed.
    Source(BoxDynError),
    /// A version applied to the database is missing from the migrations.
    VersionMissing(i64),
    /// The migration of this version changed since it was applied.
    VersionMismatch(i64),
    /// A version asked for is not among the migrations.
    VersionNotPresent(i64),
    /// The target version (first) is older than the oldest migration (second).
    VersionTooOld(i64, i64),
    /// The target version (first) is newer than the newest migration (second).
    VersionTooNew(i64, i64),
    /// Forcing is not supported by this database.
    ForceNotSupported,
    /// Simple and reversible migrations are mixed in one set.
    InvalidMixReversibleAndSimple,
    /// The migration of this version failed part way and left the database dirty.
    Dirty(i64),
}

impl fmt::Display for MigrateError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            MigrateError::Execute(e) => write!(f, "while executing migrations: {e}"),
            MigrateError::ExecuteMigration(e, v) => write!(f, "while executing migration {v}: {e}"),
            MigrateError::Source(e) => write!(f, "while resolving migrations: {e}"),
            MigrateError::VersionMissing(v) => write!(
                f,
                "migration {v} was previously applied but is missing in the resolved migrations"
            ),
            MigrateError::VersionMismatch(v) => {
                write!(f, "migration {v} was previously applied but has been modified")
            }
            MigrateError::VersionNotPresent(v) => {
                write!(f, "migration {v} is not present in the migration source")
            }
            MigrateError::VersionTooOld(v, latest) => write!(
                f,
                "migration {v} is older than the latest applied migration {latest}"
            ),
            MigrateError::VersionTooNew(v, latest) => write!(
                f,
                "migration {v} is newer than the latest applied migration {latest}"
            ),
            MigrateError::ForceNotSupported => f.write_str(
                "database driver does not support force-dropping a database (Only PostgreSQL)",
            ),
            MigrateError::InvalidMixReversibleAndSimple => f.write_str(
                "cannot mix reversible migrations with simple migrations. All migrations should be reversible or simple migrations",
            ),
            MigrateError::Dirty(v) => write!(
                f,
                "migration {v} is partially applied; fix and remove row from `_vorn_migrations` table"
            ),
        }
    }
}

impl MigrateError {
    /// A migration error as the runtime returned it; any other error is a
    /// failure to execute the migrations.
    fn from_runtime(error: Error) -> Self {
        match error {
            Error::Migrate(inner) => match inner.downcast::<MigrateError>() {
                Ok(migrate) => *migrate,
                Err(other) => MigrateError::Execute(Error::Migrate(other)),
            },
            other => MigrateError::Execute(other),
        }
    }
}

impl StdError for MigrateError {
    fn source(&self) -> Option<&(dyn StdError + 'static)> {
        match self {
            MigrateError::Execute(e) | MigrateError::ExecuteMigration(e, _) => Some(e),
            MigrateError::Source(e) => Some(&**e),
            _ => None,
        }
    }
}

impl From<MigrateError> for Error {
    fn from(error: MigrateError) -> Self {
        Error::Migrate(Box::new(error))
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn migrate_error_display_texts() {
        let boom = || Error::Protocol("boom".into());
        let cases: Vec<(MigrateError, &str)> = vec![
            (
                MigrateError::Execute(boom()),
                "while executing migrations: encountered unexpected or invalid data: boom",
            ),
            (
                MigrateError::ExecuteMigration(boom(), 7),
                "while executing migration 7: encountered unexpected or invalid data: boom",
            ),
            (
                MigrateError::Source(Box::new(std::io::Error::other("no such directory"))),
                "while resolving migrations: no such directory",
            ),
            (
                MigrateError::VersionMissing(3),
                "migration 3 was previously applied but is missing in the resolved migrations",
            ),
            (MigrateError::VersionMismatch(-2), "migration -2 was previously applied but has been modified"),
            (MigrateError::VersionNotPresent(4), "migration 4 is not present in the migration source"),
            (MigrateError::VersionTooOld(1, 9), "migration 1 is older than the latest applied migration 9"),
            (MigrateError::VersionTooNew(10, 9), "migration 10 is newer than the latest applied migration 9"),
            (
                MigrateError::ForceNotSupported,
                "database driver does not support force-dropping a database (Only PostgreSQL)",
            ),
            (
                MigrateError::InvalidMixReversibleAndSimple,
                "cannot mix reversible migrations with simple migrations. All migrations should be reversible or simple migrations",
            ),
            (
                MigrateError::Dirty(5),
                "migration 5 is partially applied; fix and remove row from `_vorn_migrations` table",
            ),
        ];
        for (error, text) in cases {
            assert_eq!(error.to_string(), text);
            let has_source = matches!(
                error,
                MigrateError::Execute(_)
                    | MigrateError::ExecuteMigration(..)
                    | MigrateError::Source(_)
            );
            assert_eq!(error.source().is_some(), has_source, "{error:?}");
        }
        assert_eq!(
            format!("{:?}", MigrateError::VersionTooOld(1, 9)),
            "VersionTooOld(1, 9)"
        );
        assert_eq!(
            format!("{:?}", MigrateError::ForceNotSupported),
            "ForceNotSupported"
        );
    }

    #[test]
    fn runtime_error_shows_the_migration_error_unprefixed() {
        let error: Error = MigrateError::VersionMismatch(4).into();
        assert_eq!(
            error.to_string(),
            "migration 4 was previously applied but has been modified"
        );
        let source = error.source().expect("the migration error is the source");
        assert!(matches!(
            source.downcast_ref::<MigrateError>(),
            Some(MigrateError::VersionMismatch(4))
        ));
    }

    // Generated code builds migrators like this one, in a static.
    static MIGRATOR: Migrator = Migrator {
        migrations: Cow::Borrowed(&[Migration {
            version: 1i64,
            description: Cow::Borrowed("init"),
            migration_type: MigrationType::Simple,
            sql: Cow::Borrowed("CREATE TABLE t (id INT);"),
            no_tx: false,
            checksum: Cow::Borrowed(&[0u8; 48]),
        }]),
        ..Migrator::DEFAULT
    };

    #[test]
    fn migrator_is_built_in_constant_context_with_defaults() {
        assert_eq!(MIGRATOR.iter().map(|m| m.version).collect::<Vec<_>>(), [1]);
        assert!(MIGRATOR.version_exists(1) && !MIGRATOR.version_exists(2));
        assert!(MIGRATOR.locking && !MIGRATOR.ignore_missing);
    }
}
