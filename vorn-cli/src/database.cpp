/*
 * Creates and drops the database a URL names, and chains those two steps with the migrations for
 * setup and reset. Each command first resolves the URL into a target holding the bare server
 * options and the checked, quoted name, then connects and looks the name up before it changes
 * anything. An existing database on create, or a missing one on drop, counts as success, which
 * lets setup and reset start from either state. Migrations run last, over a second connection that
 * does select the database.
 */
#include "vorn-cli/src/database.hpp"

#include "vorn-cli/src/connect.hpp"
#include "vorn-cli/src/migrate.hpp"
#include "vorn-mysql/src/literal.hpp"

namespace vorn::cli {

namespace {

struct Target {
    mysql::MySqlConnectOptions server;  // the same URL without the database
    std::string name;
    // The name in backticks, for SQL and messages; `name` stays unquoted because the lookup
    // compares it as a string value.
    std::string quoted;
};

CliResult<Target> target_of(const GlobalOptions& global) {
    VORN_TRY(std::string url, database_url(global));
    VORN_TRY(auto options, connect_options(url));
    if (!options.database())
        return fail(
            error("the database URL names no database (add it as the path: mysql://host/<database>)"));
    // The name is copied out here because the return below moves `options` away while stripping
    // the database from it. Without that stripping, logging in would already need the database
    // that `create` is about to make.
    std::string name = *options.database();
    VORN_TRY(std::string quoted, quote_database_name(name));
    return Target{std::move(options).without_database(), std::move(name), std::move(quoted)};
}

// Counts the schemas with this name, which gives "0" or "1" as text. The name goes in as a string
// literal, not as an identifier, so it is escaped by `text_literal` rather than by backticks.
asio::awaitable<Result<bool, core::Error>> exists(mysql::MySqlConnection& connection, std::string name) {
    VORN_CO_TRY(auto results, co_await connection.fetch_many(
                                  "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = " +
                                  mysql::text_literal(name)));
    bool found = false;
    // Reads until the results end instead of stopping at the first row, because the same
    // connection then runs CREATE or DROP. Items that are not rows are passed over.
    for (;;) {
        VORN_CO_TRY(auto item, co_await results.next());
        if (!item) break;
        if (const auto* row = std::get_if<mysql::connection::MySqlRow>(&*item))
            found = row->len() == 1 && row->text(0) && *row->text(0) != "0";
    }
    co_return found;
}

asio::awaitable<Result<void, core::Error>> execute(mysql::MySqlConnection& connection, std::string sql) {
    VORN_CO_CHECK(co_await connection.execute(sql));
    co_return Result<void, core::Error>{};
}

// A connection to the server and whether the database exists there.
CliResult<std::pair<mysql::MySqlConnection, bool>> look_up(const Target& target, const Ui& ui) {
    ui.progress("connecting to {}", server_address(target.server));
    VORN_TRY(auto connection, open_connection(target.server));
    VORN_TRY(bool found, block_on(exists(connection, target.name), "cannot look the database up: "));
    return std::pair{std::move(connection), found};
}

CliResult<void> create(const Target& target, const Ui& ui) {
    VORN_TRY(auto found, look_up(target, ui));
    if (found.second) {
        ui.result("database {} already exists", target.quoted);
        return {};
    }
    VORN_CHECK(block_on(execute(found.first, "CREATE DATABASE " + target.quoted),
                        fmt::format("cannot create database {}: ", target.quoted)));
    ui.result("created database {}", target.quoted);
    return {};
}

CliResult<void> drop(const Target& target, const DatabaseOptions& options, const Ui& ui) {
    // The question comes before any connection is made, and only on an interactive run without
    // `-y`. Declining is an error, not a quiet success, so that `database_reset` stops here
    // instead of going on to create and migrate.
    if (!options.yes && ui.interactive() &&
        !ui.confirm(fmt::format("Drop the database {} at {} and everything in it?", target.quoted,
                                server_address(target.server))))
        return fail(error("not dropped (answer `y` to drop, or pass `-y`)"));
    VORN_TRY(auto found, look_up(target, ui));
    // A missing database is no failure, so a reset also works the first time, when there is
    // nothing to drop.
    if (!found.second) {
        ui.result("database {} does not exist", target.quoted);
        return {};
    }
    VORN_CHECK(block_on(execute(found.first, "DROP DATABASE " + target.quoted),
                        fmt::format("cannot drop database {}: ", target.quoted)));
    ui.result("dropped database {}", target.quoted);
    return {};
}

CliResult<void> migrate_after_create(const GlobalOptions& global, const DatabaseOptions& options,
                                     const Ui& ui) {
    std::error_code ec;
    // Any failure to inspect the path also counts as no directory. That ends setup successfully
    // with an empty database, whereas `apply_migrations` would report an error for the same path.
    if (!std::filesystem::is_directory(options.source, ec)) {
        ui.result("no migrations directory at {}; nothing to apply", options.source.string());
        return {};
    }
    VORN_TRY(std::string url, database_url(global));
    MigrateCommandOptions migrate;
    migrate.source = options.source;
    return apply_migrations(url, migrate, ui);
}

}  // namespace

CliResult<std::string> quote_database_name(std::string_view name) {
    if (name.empty() || name.size() > 64)
        return fail(error(
            fmt::format("invalid database name: it must have 1 to 64 characters, not {}", name.size())));
    if (name.find('\0') != std::string_view::npos)
        return fail(error("invalid database name: it contains a NUL byte"));
    if (name.back() == ' ') return fail(error("invalid database name: it ends with a space"));
    std::string quoted = "`";
    // A backtick inside the name is doubled so that it cannot end the identifier: a`b becomes
    // `a``b`.
    for (char c : name) {
        if (c == '`') quoted.push_back('`');
        quoted.push_back(c);
    }
    return quoted + "`";
}

CliResult<void> database_create(const GlobalOptions& global, const Ui& ui) {
    VORN_TRY(Target target, target_of(global));
    return create(target, ui);
}

CliResult<void> database_drop(const GlobalOptions& global, const DatabaseOptions& options, const Ui& ui) {
    VORN_TRY(Target target, target_of(global));
    return drop(target, options, ui);
}

CliResult<void> database_setup(const GlobalOptions& global, const DatabaseOptions& options, const Ui& ui) {
    VORN_TRY(Target target, target_of(global));
    // Succeeds when the database is already there, so running setup again just applies what is
    // pending.
    VORN_CHECK(create(target, ui));
    return migrate_after_create(global, options, ui);
}

CliResult<void> database_reset(const GlobalOptions& global, const DatabaseOptions& options, const Ui& ui) {
    VORN_TRY(Target target, target_of(global));
    VORN_CHECK(drop(target, options, ui));
    VORN_CHECK(create(target, ui));
    return migrate_after_create(global, options, ui);
}

}  // namespace vorn::cli
