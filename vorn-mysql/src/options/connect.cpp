#include "vorn-mysql/src/options/connect.hpp"

#include <vector>

#include "vorn-mysql/src/connection/establish.hpp"

namespace vorn::mysql {

using core::Error;

std::string setup_statement(const MySqlConnectOptions& options, CharSet charset, Collation collation) {
    std::vector<std::string> items;
    if (options.sql_mode_pipes_as_concat() || options.sql_mode_no_engine_substitution()) {
        std::string modes;
        if (options.sql_mode_pipes_as_concat()) modes += "PIPES_AS_CONCAT";
        if (options.sql_mode_no_engine_substitution()) {
            if (!modes.empty()) modes += ",";
            modes += "NO_ENGINE_SUBSTITUTION";
        }
        // Appended to the server's current SQL mode rather than replacing it.
        items.push_back("sql_mode=(SELECT CONCAT(@@sql_mode, '," + modes + "'))");
    }
    if (options.timezone()) items.push_back("time_zone='" + *options.timezone() + "'");
    if (options.set_names_on_connect())
        items.push_back("NAMES " + std::string(as_str(charset)) + " COLLATE " +
                        std::string(as_str(collation)));
    if (items.empty()) return {};
    std::string sql = "SET ";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) sql += ",";
        sql += items[i];
    }
    sql += ";";
    return sql;
}

asio::awaitable<Result<MySqlConnection, Error>> connect(const MySqlConnectOptions& options) {
    // The time zone is pasted into SQL text: a quote or backslash could end the
    // literal, so it is refused outright.
    if (const auto& tz = options.timezone(); tz && tz->find_first_of("'\\") != std::string::npos)
        co_return fail(Error::config("invalid time zone: it must not contain a single quote or a backslash"));
    VORN_CO_TRY(auto resolved, resolve_charset(options));

    auto since = core::net::Clock::now();
    VORN_CO_TRY(auto connection, co_await connection::establish(options, since));

    std::string sql = setup_statement(options, resolved.first, resolved.second);
    if (!sql.empty()) {
        // The setup statement is part of connecting, within the same limit.
        connection.stream.limit_exchange(connection::connect_limit(options.connect_timeout()), since);
        VORN_CO_CHECK(co_await connection.execute(sql));
        connection.stream.limit_exchange(std::nullopt);
    }
    co_return std::move(connection);
}

asio::awaitable<Result<MySqlConnection, Error>> connect_with(const MySqlConnectOptions& options) {
    return connect(options);
}

asio::awaitable<Result<MySqlConnection, Error>> connect_url(std::string_view url) {
    VORN_CO_TRY(auto options, MySqlConnectOptions::from_str(url));
    co_return co_await connect(options);
}

}  // namespace vorn::mysql
