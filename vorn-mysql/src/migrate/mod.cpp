/*
 * Applies, reverts and reports schema migrations, keeping one row per applied version in the
 * _vorn_migrations table. Applying and reverting share one path: take a lock named after the
 * database, make sure the table exists, read and validate its rows, let a chooser pick migrations,
 * then run each one with its bookkeeping statements. Reporting only reads the rows and merges them
 * with the source. The lock belongs to the server session, so one connection must serve the whole
 * run. Failures of bookkeeping statements and of a migration's own SQL are wrapped as different
 * migration errors.
 */
#include "vorn-mysql/src/migrate/mod.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <map>

#include "vorn-core/src/migrate/error.hpp"
#include "vorn-mysql/src/literal.hpp"

namespace vorn::mysql::migrate {

using core::Error;
using core::migrate::MigrateError;
using core::migrate::MigrationType;

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

Error migrate_error(MigrateError error) {
    return Error::Migrate{core::BoxDynError(std::move(error))};
}

// A bookkeeping statement failed.
Error execute_error(Error error) {
    return migrate_error(MigrateError::Execute{std::make_unique<Error>(std::move(error))});
}

// The whole text must be a number: NULL, an empty string, "12x" and values outside 64 bits all
// give nullopt.
std::optional<std::int64_t> parse_int(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// Gathers the rows of all results into one list and skips items that are not rows. It reads until
// next() yields nothing, so the statement's results are consumed before another statement goes
// out. Errors are returned unwrapped; the callers add execute_error.
asio::awaitable<Result<Rows, Error>> query_rows(MySqlConnection& connection, std::string_view sql) {
    VORN_CO_TRY(auto results, co_await connection.fetch_many(sql));
    Rows rows;
    for (;;) {
        VORN_CO_TRY(auto item, co_await results.next());
        if (!item) break;
        if (const auto* row = std::get_if<connection::MySqlRow>(&*item)) {
            std::vector<std::optional<std::string>> values;
            for (std::size_t i = 0; i < row->len(); ++i) {
                // The text is copied into owned strings, so it stays usable after the row is gone;
                // a NULL column becomes an empty optional.
                auto text = row->text(i);
                values.push_back(text ? std::optional<std::string>(*text) : std::nullopt);
            }
            rows.push_back(std::move(values));
        }
    }
    co_return rows;
}

// For bookkeeping SQL only. A migration's own script calls connection.execute directly, so that
// its failure can carry the version.
asio::awaitable<Result<void, Error>> execute(MySqlConnection& connection, std::string_view sql) {
    auto done = co_await connection.execute(sql);
    if (!done) co_return fail(execute_error(std::move(done).error()));
    co_return Result<void, Error>{};
}

asio::awaitable<Result<std::string, Error>> current_database(MySqlConnection& connection) {
    auto rows = co_await query_rows(connection, "SELECT DATABASE()");
    if (!rows) co_return fail(execute_error(std::move(rows).error()));
    // DATABASE() returns NULL when the session has no default database. Stopping here matters, as
    // both the lock name and the table lookup depend on it.
    if (rows->size() != 1 || rows->front().size() != 1 || !rows->front()[0])
        co_return fail(
            Error::config("no database selected: the database URL must name the database to migrate"));
    co_return std::move(*rows->front()[0]);
}

// Lets list_applied work before the table exists, as in a dry run, which does not create it.
asio::awaitable<Result<bool, Error>> table_exists(MySqlConnection& connection) {
    auto rows = co_await query_rows(connection,
                                    "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                                    "DATABASE() AND TABLE_NAME = '_vorn_migrations'");
    if (!rows) co_return fail(execute_error(std::move(rows).error()));
    co_return rows->size() == 1 && !rows->front().empty() && rows->front()[0] != "0";
}

asio::awaitable<Result<void, Error>> ensure_table(MySqlConnection& connection) {
    // The awaitable is passed on without being awaited here. That works because the SQL is a
    // literal with static storage; a local string would be destroyed before the statement ran.
    return execute(connection,
                   "CREATE TABLE IF NOT EXISTS _vorn_migrations (\n"
                   "    version BIGINT PRIMARY KEY,\n"
                   "    description TEXT NOT NULL,\n"
                   "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                   "    success BOOLEAN NOT NULL,\n"
                   "    checksum BLOB NOT NULL,\n"
                   "    execution_time BIGINT NOT NULL\n"
                   ")");
}

// Holds the database's migration lock; released by `release` (the server
// also releases it when the connection ends).
struct Lock {
    // Kept so that release names exactly the lock that acquire took.
    std::string name;
};

asio::awaitable<Result<Lock, Error>> acquire(MySqlConnection& connection) {
    VORN_CO_TRY(auto database, co_await current_database(connection));
    // GET_LOCK names are shared across the whole server, so the database name keeps migrations of
    // different databases from blocking each other.
    Lock lock{lock_name(database)};
    // Waits for as long as another runner holds it (a year: MariaDB has no
    // "forever", it returns NULL for a negative timeout).
    auto rows = co_await query_rows(connection, "SELECT GET_LOCK(" + text_literal(lock.name) + ", 31536000)");
    if (!rows) co_return fail(execute_error(std::move(rows).error()));
    // GET_LOCK answers 1 when granted, 0 on timeout and NULL on an error, so anything but "1"
    // means the lock is not held.
    if (rows->size() != 1 || rows->front().size() != 1 || rows->front()[0] != "1")
        co_return fail(
            execute_error(Error::protocol("the server did not grant the migration lock " + lock.name)));
    co_return lock;
}

// Must run on the connection that acquired the lock, since the server lets only the owning session
// release it.
asio::awaitable<void> release(MySqlConnection& connection, const Lock& lock) {
    // A failure here leaves the lock to the end of the connection.
    (void)co_await connection.execute("SELECT RELEASE_LOCK(" + text_literal(lock.name) + ")");
}

// Dirty rows, applied versions missing from the source, changed checksums:
// checked before anything is applied or reverted.
Result<void, Error> validate(const std::vector<AppliedMigration>& applied,
                             std::span<const Migration> migrations, const MigrateOptions& options) {
    // All rows are checked for dirtiness first, so a half-applied migration is reported ahead of
    // any missing version or changed checksum.
    for (const auto& row : applied)
        if (!row.success) return fail(migrate_error(MigrateError::Dirty{row.version}));
    for (const auto& row : applied) {
        // A down script shares its version with the up script, but the stored checksum is the up
        // script's, so down scripts must not match here.
        auto source = std::find_if(migrations.begin(), migrations.end(), [&](const Migration& m) {
            return m.version == row.version && m.migration_type != MigrationType::ReversibleDown;
        });
        if (source == migrations.end()) {
            // An ignored version also skips the checksum test, as there is no source to compare
            // with.
            if (options.ignore_missing) continue;
            return fail(migrate_error(MigrateError::VersionMissing{row.version}));
        }
        // With both end iterators given, checksums of different lengths count as a mismatch and
        // neither range is overrun.
        if (!std::equal(row.checksum.begin(), row.checksum.end(), source->checksum.begin(),
                        source->checksum.end()))
            return fail(migrate_error(MigrateError::VersionMismatch{row.version}));
    }
    return {};
}

// Looks at the version alone, not at success; locked calls the choosers only after validate has
// refused dirty rows.
bool is_applied(const std::vector<AppliedMigration>& applied, std::int64_t version) {
    return std::any_of(applied.begin(), applied.end(),
                       [&](const auto& row) { return row.version == version; });
}

// The steady clock keeps changes to the system time out of the measured duration.
std::int64_t nanos_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// Runs `before`, the migration's SQL, then `after(elapsed nanoseconds)`,
// inside a transaction unless the migration is `no_tx`; a failure rolls the
// transaction back.
asio::awaitable<Result<std::int64_t, Error>> run_script(MySqlConnection& connection,
                                                        const Migration& migration, std::string before,
                                                        std::function<std::string(std::int64_t)> after) {
    // A no_tx migration sends its statements with no transaction around them, so what ran before a
    // failure stays in the database.
    const bool tx = !migration.no_tx;
    if (tx) {
        // A failure here returns at once, as nothing has been done that would need a rollback.
        VORN_CO_CHECK(co_await execute(connection, "START TRANSACTION"));
    }
    // Later failures are stored instead of returned, so that every one of them reaches the
    // ROLLBACK below. Each step runs only while this is empty.
    std::optional<Error> failure;
    std::int64_t elapsed = 0;
    // Empty when a migration is reverted inside a transaction, which needs no statement
    // beforehand.
    if (!before.empty()) {
        auto done = co_await execute(connection, before);
        if (!done) failure.emplace(std::move(done).error());
    }
    if (!failure) {
        // Only the migration's own SQL is timed, not the bookkeeping around it.
        const auto start = std::chrono::steady_clock::now();
        auto script = co_await connection.execute(migration.sql);
        elapsed = nanos_since(start);
        if (!script)
            failure.emplace(migrate_error(MigrateError::ExecuteMigration{
                std::make_unique<Error>(std::move(script).error()), migration.version}));
    }
    if (!failure) {
        // Reached only after the script succeeded, so a row is marked successful, or deleted, only
        // for a script that ran through.
        auto done = co_await execute(connection, after(elapsed));
        if (!done) failure.emplace(std::move(done).error());
    }
    if (failure) {
        // The result is dropped so that the first error is the one reported. ROLLBACK cannot undo
        // DDL such as CREATE TABLE, which the server commits implicitly.
        if (tx) (void)co_await connection.execute("ROLLBACK");
        co_return fail(std::move(*failure));
    }
    if (tx) {
        VORN_CO_CHECK(co_await execute(connection, "COMMIT"));
    }
    co_return elapsed;
}

asio::awaitable<Result<std::int64_t, Error>> apply(MySqlConnection& connection, const Migration& migration) {
    const std::string version = std::to_string(migration.version);
    // The row goes in first with success = false: should the script fail
    // after the server committed part of it, the next run sees it dirty.
    std::string insert = fmt::format(
        "INSERT INTO _vorn_migrations (version, description, success, checksum, execution_time) "
        "VALUES ({}, {}, FALSE, {}, -1)",
        version, text_literal(migration.description), hex_literal(migration.checksum));
    // The lambda refers to the local version string, which stays alive because this coroutine
    // waits for run_script to finish.
    co_return co_await run_script(connection, migration, std::move(insert), [&](std::int64_t elapsed) {
        return fmt::format(
            "UPDATE _vorn_migrations SET success = TRUE, execution_time = {} WHERE version = {}", elapsed,
            version);
    });
}

asio::awaitable<Result<std::int64_t, Error>> revert(MySqlConnection& connection, const Migration& down) {
    const std::string version = std::to_string(down.version);
    // Without a transaction a half-reverted migration shows as dirty.
    std::string before =
        down.no_tx ? "UPDATE _vorn_migrations SET success = FALSE WHERE version = " + version : std::string();
    // The elapsed time is unused since the row that would hold it is deleted; it still reaches the
    // report through run_script's return value.
    co_return co_await run_script(connection, down, std::move(before), [&](std::int64_t) {
        return "DELETE FROM _vorn_migrations WHERE version = " + version;
    });
}

using Chooser = std::function<std::vector<const Migration*>(const std::vector<AppliedMigration>&)>;
using Step = asio::awaitable<Result<std::int64_t, Error>> (*)(MySqlConnection&, const Migration&);

// Takes the lock (unless `locking` is off), creates the table (not in a dry
// run), reads and validates the applied rows, runs `step` on each migration
// `choose` picks from them (in a dry run only lists them), and releases the
// lock whatever happened.
asio::awaitable<Result<MigrationReport, Error>> locked(MySqlConnection& connection,
                                                       std::span<const Migration> migrations,
                                                       const MigrateOptions& options, Chooser choose,
                                                       Step step) {
    // Stays empty when locking is off, which is how the end of the function knows whether there is
    // a lock to release.
    std::optional<Lock> lock;
    if (options.locking) {
        VORN_CO_TRY(auto acquired, co_await acquire(connection));
        lock.emplace(std::move(acquired));
    }
    // From here on errors are stored rather than returned: an early return would skip the release
    // and leave the lock held while the connection lives.
    std::optional<Error> failure;
    MigrationReport report;
    // In a dry run without the table, list_applied returns no rows, so every migration that run
    // would apply is listed as pending.
    if (!options.dry_run) {
        auto created = co_await ensure_table(connection);
        if (!created) failure.emplace(std::move(created).error());
    }
    std::vector<AppliedMigration> applied;
    if (!failure) {
        auto listed = co_await list_applied(connection);
        if (!listed)
            failure.emplace(std::move(listed).error());
        else
            applied = std::move(*listed);
    }
    if (!failure) {
        // Validation covers dry runs too, so they report the same dirty, missing or changed
        // migrations as a real run.
        if (auto valid = validate(applied, migrations, options); !valid)
            failure.emplace(std::move(valid).error());
    }
    if (!failure) {
        // The pointers lead into the caller's span, which must stay alive and unchanged
        // throughout. Migrations run in the order the chooser gives them.
        for (const Migration* migration : choose(applied)) {
            // The zero duration stays in the report for a dry run.
            MigrationStep done{migration->version, migration->description, 0};
            if (!options.dry_run) {
                auto elapsed = co_await step(connection, *migration);
                if (!elapsed) {
                    failure.emplace(std::move(elapsed).error());
                    // Later migrations are not attempted after a failure. Those already finished
                    // stay in the database, but the caller gets the error instead of the partial
                    // report.
                    break;
                }
                done.elapsed_nanos = *elapsed;
            }
            report.push_back(std::move(done));
        }
    }
    // The lock is released before either outcome is returned, so other runners need not wait for
    // the connection to close.
    if (lock) co_await release(connection, *lock);
    if (failure) co_return fail(std::move(*failure));
    co_return report;
}

}  // namespace

std::string lock_name(std::string_view database) {
    std::string name = "vorn_migrate_" + std::string(database);
    // MySQL limits lock names to 64 characters. The prefix takes 13, so database names of up to 51
    // bytes are used as they are.
    if (name.size() <= 64) return name;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    ::SHA256(reinterpret_cast<const unsigned char*>(database.data()), database.size(), digest);
    // For longer names, the 13-byte prefix and 64 hex digits make 77 characters, cut to 64; 51
    // digits of the hash remain. Hashing keeps long names that share a beginning apart, which
    // plain truncation would not.
    name = "vorn_migrate_";
    for (unsigned char b : digest) name += fmt::format("{:02x}", b);
    return name.substr(0, 64);
}

asio::awaitable<Result<std::vector<AppliedMigration>, Error>> list_applied(MySqlConnection& connection) {
    VORN_CO_TRY(auto exists, co_await table_exists(connection));
    std::vector<AppliedMigration> applied;
    // No table means that nothing has been applied, which is not an error.
    if (!exists) co_return applied;
    auto rows = co_await query_rows(
        connection,
        "SELECT version, description, success, checksum, execution_time FROM _vorn_migrations ORDER BY version");
    if (!rows) co_return fail(execute_error(std::move(rows).error()));
    for (auto& row : *rows) {
        // The size test guards the indexing. A row of another width leaves version empty, and the
        // condition below then stops before it touches row[1].
        auto version = row.size() == 5 ? parse_int(row[0]) : std::nullopt;
        auto time = row.size() == 5 ? parse_int(row[4]) : std::nullopt;
        if (!version || !time || !row[1] || !row[2] || !row[3])
            co_return fail(execute_error(Error::protocol("unexpected row in `_vorn_migrations`")));
        AppliedMigration m;
        m.version = *version;
        m.description = std::move(*row[1]);
        // BOOLEAN is stored as a small integer and arrives as text, so "0" is false and other
        // values count as true.
        m.success = *row[2] != "0";
        m.checksum.assign(row[3]->begin(), row[3]->end());
        m.execution_time = *time;
        applied.push_back(std::move(m));
    }
    co_return applied;
}

// Applies pending migrations in the order of the source span, without sorting them. Down scripts
// are left out and versions that already have a row are skipped, so a second run over the same
// source applies nothing.
asio::awaitable<Result<MigrationReport, Error>> run(MySqlConnection& connection,
                                                    std::span<const Migration> migrations,
                                                    const MigrateOptions& options) {
    auto pending = [migrations](const std::vector<AppliedMigration>& applied) {
        std::vector<const Migration*> chosen;
        for (const Migration& m : migrations)
            if (m.migration_type != MigrationType::ReversibleDown && !is_applied(applied, m.version))
                chosen.push_back(&m);
        return chosen;
    };
    co_return co_await locked(connection, migrations, options, pending, apply);
}

// Walks the source backwards so that the newest change is undone first. With versions 1, 2 and 3
// applied in ascending order and target 1, it reverts 3 and then 2; the target itself stays.
// Without a target every applied version that has a down script is reverted.
asio::awaitable<Result<MigrationReport, Error>> undo(MySqlConnection& connection,
                                                     std::span<const Migration> migrations,
                                                     std::optional<std::int64_t> target,
                                                     const MigrateOptions& options) {
    auto above_target = [migrations, target](const std::vector<AppliedMigration>& applied) {
        std::vector<const Migration*> chosen;
        for (auto it = migrations.rbegin(); it != migrations.rend(); ++it)
            if (it->migration_type == MigrationType::ReversibleDown && (!target || it->version > *target) &&
                is_applied(applied, it->version))
                chosen.push_back(&*it);
        return chosen;
    };
    co_return co_await locked(connection, migrations, options, above_target, revert);
}

// Takes no lock and writes nothing, so it may see a migration that another runner has in progress
// as not yet successful.
asio::awaitable<Result<std::vector<MigrationStatus>, Error>> info(MySqlConnection& connection,
                                                                  std::span<const Migration> migrations) {
    VORN_CO_TRY(auto applied, co_await list_applied(connection));
    std::map<std::int64_t, MigrationStatus> by_version;
    for (const Migration& migration : migrations) {
        if (migration.migration_type == MigrationType::ReversibleDown) continue;
        MigrationStatus status;
        status.version = migration.version;
        status.description = migration.description;
        // If the source repeats a version the first entry stays, the same one the find_if searches
        // in this file pick.
        by_version.try_emplace(migration.version, std::move(status));
    }
    for (auto& row : applied) {
        // Inserts an empty status only if the source lacks this version; added therefore means
        // that the row exists in the database alone.
        auto [it, added] = by_version.try_emplace(row.version);
        MigrationStatus& status = it->second;
        status.in_source = !added;
        if (added) {
            status.version = row.version;
            status.description = row.description;
        }
        if (!added) {
            // The search finds an entry because the version was already in the map, put there by a
            // source migration; version is the table's primary key, so no earlier row can have
            // added it.
            auto source = std::find_if(migrations.begin(), migrations.end(), [&](const Migration& m) {
                return m.version == row.version && m.migration_type != MigrationType::ReversibleDown;
            });
            status.checksum_mismatch = !std::equal(row.checksum.begin(), row.checksum.end(),
                                                   source->checksum.begin(), source->checksum.end());
        }
        // The row is moved last, since its version, description and checksum are read above.
        status.applied = std::move(row);
    }
    // The map iterates by key, so the list comes out in ascending version order, with
    // database-only versions sorted in among the source's.
    std::vector<MigrationStatus> statuses;
    for (auto& [version, status] : by_version) statuses.push_back(std::move(status));
    co_return statuses;
}

}  // namespace vorn::mysql::migrate
