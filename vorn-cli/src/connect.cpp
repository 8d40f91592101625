/*
 * Takes a command from its options to an open server connection in three steps: find the URL,
 * parse it into connect options, log in. Each step turns a lower layer's error into a one-line CLI
 * error, and callers may stop early, for example after parsing, to read the database name.
 */
#include "vorn-cli/src/connect.hpp"

#include <filesystem>

#include "vorn-macros-core/src/query/settings.hpp"

namespace vorn::cli {

CliResult<std::string> database_url(const GlobalOptions& options) {
    // The first source that yields a URL wins, so `.env` is not even read when the flag or the
    // variable supplies one.
    if (options.database_url) return *options.database_url;
    if (auto url = macros::query::env("DATABASE_URL")) return *url;
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    if (!ec) {
        auto values = macros::query::load_dot_env(here);
        if (!values) return fail(error(values.error().message));
        if (values->database_url) return *values->database_url;
    }
    return fail(
        error("no database URL: pass `--database-url`, set `DATABASE_URL`, or put it in a `.env` file"));
}

CliResult<mysql::MySqlConnectOptions> connect_options(const std::string& url) {
    auto options = mysql::MySqlConnectOptions::from_str(url);
    if (!options) return fail(error("invalid database URL: " + options.error().display()));
    return std::move(options).value();
}

std::string server_address(const mysql::MySqlConnectOptions& options) {
    if (options.socket()) return options.socket()->string();
    return fmt::format("{}:{}", options.host(), options.port());
}

CliResult<mysql::MySqlConnection> open_connection(const mysql::MySqlConnectOptions& options) {
    auto connection = core::run_blocking(mysql::connect(options));
    if (connection) return std::move(connection).value();
    const core::Error& e = connection.error();
    // A database error means the server was reached and answered, so the message points at the
    // login rather than at the host or port.
    if (e.is<core::Error::Database>())
        return fail(error(fmt::format("the database server at {} refused the login: {}",
                                      server_address(options), e.display())));
    return fail(error(fmt::format("cannot connect to the database server at {}: {}", server_address(options),
                                  e.display())));
}

}  // namespace vorn::cli
