/*
 * Creates migration files and applies, reverts or lists migrations on the database the URL names.
 * The commands that need a database read the source directory first and connect second, so a bad
 * directory is reported without touching the server. The work itself is done by the database
 * layer's migrator, and its report or status list is then printed step by step. Adding a migration
 * needs no database: it derives a version from the clock and a file name from the description.
 */
#include "vorn-cli/src/migrate.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <set>

#include "vorn-cli/src/connect.hpp"
#include "vorn-core/src/io/file.hpp"
#include "vorn-core/src/migrate/source.hpp"
#include "vorn-mysql/src/migrate/mod.hpp"

namespace vorn::cli {

namespace fs = std::filesystem;
using core::migrate::Migration;
using core::migrate::MigrationType;

namespace {

CliResult<std::vector<Migration>> read_source(const fs::path& source) {
    // The directory is checked separately to give a plain message for the commonest mistake; other
    // problems, such as files the reader rejects, come from the resolver.
    std::error_code ec;
    if (!fs::is_directory(source, ec))
        return fail(error(fmt::format("no migrations directory at {}", core::migrate::display_path(source))));
    auto resolved = core::migrate::resolve_blocking(source);
    if (!resolved) return fail(error(resolved.error().display()));
    std::vector<Migration> migrations;
    for (auto& [migration, path] : *resolved) migrations.push_back(std::move(migration));
    return migrations;
}

// Milliseconds with three decimals: 1500000 nanoseconds print as "1.500 ms".
std::string elapsed_text(std::int64_t nanos) {
    return fmt::format("{:.3f} ms", static_cast<double>(nanos) / 1e6);
}

// The connection the URL names, which must select a database.
CliResult<mysql::MySqlConnection> connect_to(const std::string& url, const Ui& ui) {
    VORN_TRY(auto options, connect_options(url));
    // Checked before connecting, since a login without a database would succeed and the migrator
    // would then have none to work in.
    if (!options.database())
        return fail(
            error("the database URL names no database (add it as the path: mysql://host/<database>)"));
    ui.progress("connecting to {}", server_address(options));
    return open_connection(options);
}

// A description as a file-name part: blanks become `_`; path separators,
// dots and control characters are refused.
CliResult<std::string> file_description(const std::string& description) {
    std::string out;
    // The byte must be unsigned: as a signed char, the bytes of a non-ASCII UTF-8 letter would be
    // negative, fall below 0x20 and be refused as control characters.
    for (unsigned char c : description) {
        if (c == ' ' || c == '\t')
            out.push_back('_');
        else if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '.')
            return fail(
                error("a migration description must not contain `/`, `\\`, `.` or control characters"));
        else
            out.push_back(static_cast<char>(c));
    }
    while (!out.empty() && out.front() == '_') out.erase(out.begin());
    while (!out.empty() && out.back() == '_') out.pop_back();
    // Underscores at both ends are gone by now, so " create users " gives "create_users", and a
    // description of blanks alone ends up empty and is refused here.
    if (out.empty())
        return fail(error("a migration needs a description, e.g. `cargo vorn migrate add create users`"));
    return out;
}

// Packs the UTC time into one decimal number, year first, so that later times give larger
// versions. Each field has two digits of room: 07:08:09 contributes 70809. `tm_year` counts from
// 1900 and `tm_mon` from 0, hence the corrections, and the `LL` factors keep the product out of
// 32-bit range.
std::int64_t utc_timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    return (tm.tm_year + 1900) * 10000000000LL + (tm.tm_mon + 1) * 100000000LL + tm.tm_mday * 1000000LL +
           tm.tm_hour * 10000LL + tm.tm_min * 100LL + tm.tm_sec;
}

CliResult<void> create_exclusively(const fs::path& path, std::string_view text) {
    // O_EXCL makes the open fail when the path exists, so a file somebody has already written is
    // never overwritten.
    auto file = core::io::open_file(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!file)
        return fail(error(
            fmt::format("cannot create {}: {}", core::migrate::display_path(path), file.error().display())));
    auto written = core::io::write_all(file->get(), text);
    // Closing is part of writing: some file systems report a failed write only at close, so its
    // error is passed on too.
    if (written) written = file->close();
    if (!written)
        return fail(error(fmt::format("cannot write {}: {}", core::migrate::display_path(path),
                                      written.error().display())));
    return {};
}

void print_report(const mysql::migrate::MigrationReport& report, std::string_view done,
                  std::string_view would, bool dry_run, const Ui& ui) {
    // A dry run prints no elapsed time, because no step was executed.
    for (const auto& step : report) {
        if (dry_run)
            ui.result("{} {}/{}", would, step.version, step.description);
        else
            ui.result("{} {}/{} ({})", done, step.version, step.description,
                      elapsed_text(step.elapsed_nanos));
    }
}

}  // namespace

CliResult<void> migrate_add(const MigrateCommandOptions& options, const std::string& description,
                            bool reversible, const Ui& ui) {
    // The description is checked before the directory is created, so a refused one leaves nothing
    // behind.
    VORN_TRY(std::string name, file_description(description));
    std::error_code ec;
    fs::create_directories(options.source, ec);
    if (ec)
        return fail(error(
            fmt::format("cannot create {}: {}", core::migrate::display_path(options.source), ec.message())));
    // Versions already taken (two migrations added within one second).
    std::set<std::int64_t> taken;
    // When the source cannot be resolved the set just stays empty, and exclusive creation below
    // still protects existing files.
    if (auto existing = core::migrate::resolve_blocking(options.source))
        for (const auto& [migration, path] : *existing) taken.insert(migration.version);
    // The clock has a resolution of one second, so the version counts up until it is free. The
    // result may then not be a real time, for example when the seconds pass 59; it only has to be
    // unique.
    std::int64_t version = utc_timestamp();
    while (taken.count(version)) ++version;

    // Both files of a reversible pair carry the same version and name, which is what ties the up
    // script to its down script.
    std::vector<std::pair<std::string, std::string_view>> files;
    if (reversible) {
        files.emplace_back(fmt::format("{}_{}.up.sql", version, name), "-- Add up migration script here\n");
        files.emplace_back(fmt::format("{}_{}.down.sql", version, name),
                           "-- Add down migration script here\n");
    } else {
        files.emplace_back(fmt::format("{}_{}.sql", version, name), "-- Add migration script here\n");
    }
    for (const auto& [file, text] : files) {
        VORN_CHECK(create_exclusively(options.source / file, text));
        ui.result("created {}", core::migrate::display_path(options.source / file));
    }
    return {};
}

CliResult<void> apply_migrations(const std::string& url, const MigrateCommandOptions& options, const Ui& ui) {
    VORN_TRY(auto migrations, read_source(options.source));
    VORN_TRY(auto connection, connect_to(url, ui));
    mysql::migrate::MigrateOptions migrate_options{options.ignore_missing, options.dry_run};
    // The context is empty because the migrator's own message is shown unchanged.
    VORN_TRY(auto report, block_on(mysql::migrate::run(connection, migrations, migrate_options), ""));
    if (report.empty()) ui.result("no pending migrations");
    if (!report.empty() && options.dry_run) ui.result("dry run: nothing was applied");
    print_report(report, "applied", "would apply", options.dry_run, ui);
    return {};
}

CliResult<void> migrate_run(const GlobalOptions& global, const MigrateCommandOptions& options, const Ui& ui) {
    VORN_TRY(std::string url, database_url(global));
    return apply_migrations(url, options, ui);
}

CliResult<void> migrate_revert(const GlobalOptions& global, const MigrateCommandOptions& options,
                               std::optional<std::int64_t> target, const Ui& ui) {
    VORN_TRY(std::string url, database_url(global));
    VORN_TRY(auto migrations, read_source(options.source));
    VORN_TRY(auto connection, connect_to(url, ui));
    // Without a target one is derived from the applied rows: if 5 and 7 are applied and both have
    // down scripts, `newest` is 7 and the target becomes 6, so only versions above 6 are undone.
    // The lowest possible integer is left alone, since subtracting from it would overflow.
    if (!target) {
        // The newest applied migration that has a down script is the one reverted.
        VORN_TRY(auto applied, block_on(mysql::migrate::list_applied(connection), ""));
        // Each match replaces the one before, so the last matching row wins; this relies on
        // `list_applied` returning rows by ascending version.
        std::optional<std::int64_t> newest;
        for (const auto& row : applied)
            for (const auto& m : migrations)
                if (m.version == row.version && m.migration_type == MigrationType::ReversibleDown)
                    newest = row.version;
        if (!newest) {
            ui.result("no reversible migration is applied");
            return {};
        }
        // Nothing applied above `newest` can be reverted, so this reverts just it.
        if (*newest > std::numeric_limits<std::int64_t>::min()) target = *newest - 1;
    }
    mysql::migrate::MigrateOptions migrate_options{options.ignore_missing, options.dry_run};
    VORN_TRY(auto report,
             block_on(mysql::migrate::undo(connection, migrations, target, migrate_options), ""));
    if (report.empty()) ui.result("nothing to revert");
    if (!report.empty() && options.dry_run) ui.result("dry run: nothing was reverted");
    print_report(report, "reverted", "would revert", options.dry_run, ui);
    return {};
}

CliResult<void> migrate_info(const GlobalOptions& global, const MigrateCommandOptions& options,
                             const Ui& ui) {
    VORN_TRY(std::string url, database_url(global));
    VORN_TRY(auto migrations, read_source(options.source));
    VORN_TRY(auto connection, connect_to(url, ui));
    VORN_TRY(auto statuses, block_on(mysql::migrate::info(connection, migrations), ""));
    if (statuses.empty()) ui.result("no migrations");
    for (const auto& s : statuses) {
        // A migration without an applied row stays "pending". The notes about a missing file or a
        // changed checksum are added only to applied ones, and both can appear together.
        std::string state = "pending";
        if (s.applied) {
            state = s.applied->success ? "installed" : "partially applied (dirty)";
            if (!s.in_source) state += ", missing from the source";
            if (s.checksum_mismatch)
                state += ", checksum mismatch (the file was changed after it was applied)";
        }
        ui.result("{} {} ({})", s.version, s.description, state);
    }
    return {};
}

}  // namespace vorn::cli
