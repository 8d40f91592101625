#pragma once
// Applying and reverting migrations on a MySQL connection: the one
// implementation of the rules that `cargo vorn migrate` and the runtime
// migrator both use.
//
// - The table `_vorn_migrations` of the connected database records every
//   applied migration (version, description, installed_on, success,
//   checksum, execution_time in nanoseconds); it is created when missing.
// - `run` applies the pending migrations in version order, each in a
//   transaction unless it is `no_tx`. Its row is written with
//   `success = false` before the migration's SQL and set true after, so a
//   migration that failed half-way (MySQL commits DDL implicitly) is found
//   dirty by the next run and reported with its version, never re-run.
// - Before anything is applied: a dirty row, an applied migration whose
//   checksum differs from the source's, and (unless ignored) an applied
//   version the source does not have are errors naming the version.
// - `undo` reverts applied reversible migrations above a target version,
//   newest first, each with its down script.
// - Both hold a `GET_LOCK` advisory lock named after the database for their
//   whole run, so two runners take turns and the second finds nothing to do.
//
// SQL is sent as text; every value in it is a hexadecimal literal, so no
// input can change what a statement does.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/migrate/migration.hpp"
#include "vorn-core/src/result.hpp"
#include "vorn-mysql/src/connection/executor.hpp"

namespace vorn::mysql::migrate {

using connection::MySqlConnection;
using core::migrate::Migration;

// One row of `_vorn_migrations`.
struct AppliedMigration {
    std::int64_t version = 0;
    std::string description;
    bool success = false;
    std::vector<std::uint8_t> checksum;
    std::int64_t execution_time = 0;
};

struct MigrateOptions {
    // An applied version missing from the source is not an error.
    bool ignore_missing = false;
    // Work out what would be done and stop there: nothing is written (the
    // table is not even created).
    bool dry_run = false;
};

// What a run or an undo did (or, in a dry run, would do): the migrations in
// the order they were applied or reverted, with the time each took.
struct MigrationStep {
    std::int64_t version = 0;
    std::string description;
    std::int64_t elapsed_nanos = 0;
};
using MigrationReport = std::vector<MigrationStep>;

// The state of every migration of the source and of every applied row.
struct MigrationStatus {
    std::int64_t version = 0;
    std::string description;
    std::optional<AppliedMigration> applied;
    // The migration exists in the source (false: applied, then deleted).
    bool in_source = true;
    // Applied with another checksum than the source's.
    bool checksum_mismatch = false;
};

// The `GET_LOCK` name for a database: "vorn_migrate_" and the name, or its
// SHA-256 when that would pass the server's 64-character limit.
std::string lock_name(std::string_view database);

// `_vorn_migrations` as it is (empty when the table does not exist).
asio::awaitable<Result<std::vector<AppliedMigration>, core::Error>> list_applied(MySqlConnection& connection);

// Applies what is pending. `migrations` as the source reader gives them
// (sorted by version); down scripts are passed over.
asio::awaitable<Result<MigrationReport, core::Error>> run(MySqlConnection& connection,
                                                          std::span<const Migration> migrations,
                                                          const MigrateOptions& options);

// Reverts the applied reversible migrations whose version is above `target`
// (all of them when none), newest first.
asio::awaitable<Result<MigrationReport, core::Error>> undo(MySqlConnection& connection,
                                                           std::span<const Migration> migrations,
                                                           std::optional<std::int64_t> target,
                                                           const MigrateOptions& options);

// Every version of the source and of the table, in version order.
asio::awaitable<Result<std::vector<MigrationStatus>, core::Error>> info(
    MySqlConnection& connection, std::span<const Migration> migrations);

}  // namespace vorn::mysql::migrate
