#pragma once
// Opening a ready connection: the login, then one setup statement that fixes
// the session's SQL mode, time zone, character set and collation.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "vorn-core/src/error.hpp"
#include "vorn-mysql/src/collation.hpp"
#include "vorn-mysql/src/connection/executor.hpp"
#include "vorn-mysql/src/options/mod.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::mysql {

using connection::MySqlConnection;

// The setup statement for the options and the resolved character set and
// collation, or empty when there is nothing to set.
std::string setup_statement(const MySqlConnectOptions& options, CharSet charset, Collation collation);

// Logs in and runs the setup statement. A time zone containing a single quote
// or a backslash fails first, as a configuration error, before any I/O.
asio::awaitable<Result<MySqlConnection, core::Error>> connect(const MySqlConnectOptions& options);
asio::awaitable<Result<MySqlConnection, core::Error>> connect_with(const MySqlConnectOptions& options);
// Parses the URL (failing before any I/O), then connect_with.
asio::awaitable<Result<MySqlConnection, core::Error>> connect_url(std::string_view url);

}  // namespace vorn::mysql
