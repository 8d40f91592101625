#pragma once
// The database the CLI works on: `DATABASE_URL` from `--database-url`, the
// environment, or the first `.env` from the current directory upwards (the
// macros' own lookup), and a connection to it with errors a user can act
// on. No message ever shows the URL, which may hold the password.

#include <string>

#include "vorn-cli/src/error.hpp"
#include "vorn-cli/src/ui.hpp"
#include "vorn-mysql/src/options/connect.hpp"

namespace vorn::cli {

CliResult<std::string> database_url(const GlobalOptions& options);

CliResult<mysql::MySqlConnectOptions> connect_options(const std::string& url);

// "host:port", or the socket path.
std::string server_address(const mysql::MySqlConnectOptions& options);

// Opens a connection, blocking the calling thread (core::run_blocking).
CliResult<mysql::MySqlConnection> open_connection(const mysql::MySqlConnectOptions& options);

// Runs one coroutine of the database layer to its end; its error becomes a
// CLI error with `context` before the database layer's message. It runs
// on the calling thread's own context: the connection waits by blocking.
template <class T>
CliResult<T> block_on(asio::awaitable<Result<T, core::Error>> task, std::string_view context);

}  // namespace vorn::cli

#include "vorn-core/src/rt.hpp"

namespace vorn::cli {

template <class T>
CliResult<T> block_on(asio::awaitable<Result<T, core::Error>> task, std::string_view context) {
    auto result = core::run_blocking(std::move(task));
    if (!result) return fail(error(fmt::format("{}{}", context, result.error().display())));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(result).value();
}

}  // namespace vorn::cli
