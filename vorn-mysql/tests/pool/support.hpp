#pragma once
// Helpers shared by the pool and transaction tests: options for the plain
// test server, running a few statements, and running tasks side by side on
// the process runtime.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "vorn-core/src/rt.hpp"
#include "vorn-mysql/src/connection/executor.hpp"
#include "vorn-mysql/src/options/mod.hpp"
#include "vorn-mysql/tests/net/support.hpp"

namespace vorn::test {

inline mysql::MySqlConnectOptions pool_test_options(const MariaDb& server) {
    auto options = mysql::MySqlConnectOptions::from_str(
        fmt::format("mysql://vorn_native:native-pass@{}:{}/vorn_test", server.host, server.port));
    EXPECT_TRUE(options.has_value());
    return std::move(options).value();
}

inline asio::any_io_executor runtime_executor() {
    return core::runtime().get_executor();
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(runtime_executor(), duration);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Every row of `sql` with its columns joined by '|', or the error's text
// prefixed with "error: ".
inline asio::awaitable<std::vector<std::string>> rows_of(mysql::connection::MySqlConnection& connection,
                                                         std::string sql) {
    std::vector<std::string> out;
    auto results = co_await connection.fetch_many(sql);
    if (!results) co_return std::vector<std::string>{"error: " + results.error().display()};
    for (;;) {
        auto item = co_await results->next();
        if (!item) co_return std::vector<std::string>{"error: " + item.error().display()};
        if (!*item) break;
        if (const auto* row = std::get_if<mysql::connection::MySqlRow>(&**item)) {
            std::string line;
            for (std::size_t i = 0; i < row->len(); ++i)
                line += (i == 0 ? "" : "|") + std::string(row->text(i).value_or("NULL"));
            out.push_back(line);
        }
    }
    co_return out;
}

// The single value of a one-row, one-column query, or the error text.
inline asio::awaitable<std::string> value_of(mysql::connection::MySqlConnection& connection,
                                             std::string sql) {
    auto rows = co_await rows_of(connection, std::move(sql));
    co_return rows.size() == 1 ? rows[0] : fmt::format("{} rows", rows.size());
}

// Runs `sql`; a failure is a test failure.
inline asio::awaitable<void> exec(mysql::connection::MySqlConnection& connection, std::string sql) {
    auto done = co_await connection.execute(sql);
    EXPECT_TRUE(done.has_value()) << sql << ": " << (done ? "" : done.error().display());
}

// `task` with its result dropped. Races go through void coroutines: GCC 12
// miscompiles the race operator's wrapping of a result without a default
// constructor.
template <class T>
asio::awaitable<void> dropping_result(asio::awaitable<T> task) {
    auto value = co_await std::move(task);
    (void)value;
}

// Tasks started side by side; `wait` returns when all of them ended.
class TaskGroup {
public:
    TaskGroup() : done_(runtime_executor(), std::chrono::steady_clock::time_point::max()) {}

    void spawn(asio::awaitable<void> task) {
        ++running_;
        asio::co_spawn(
            runtime_executor(),
            [](TaskGroup& group, asio::awaitable<void> task) -> asio::awaitable<void> {
                co_await std::move(task);
                if (--group.running_ == 0) group.done_.cancel();
            }(*this, std::move(task)),
            asio::detached);
    }

    asio::awaitable<void> wait() {
        while (running_ > 0) {
            std::error_code ec;
            co_await done_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }

private:
    std::size_t running_ = 0;
    asio::steady_timer done_;
};

}  // namespace vorn::test
