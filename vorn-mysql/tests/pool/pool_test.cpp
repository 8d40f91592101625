// The pool against the real MariaDB: its limits, the order waiters are served
// in, timeouts, closing with connections lent, clean-up of what comes back,
// connections killed on the server, and the idle and lifetime timers.

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <set>

#include "vorn-mysql/src/options/connect.hpp"
#include "vorn-mysql/src/pool/mod.hpp"
#include "vorn-mysql/tests/pool/support.hpp"

namespace vorn::mysql::pool {
namespace {

using namespace std::chrono_literals;
using test::exec;
using test::sleep_for;
using test::value_of;

MySqlPool lazy_pool(const test::MariaDb& server, PoolOptions options) {
    auto pool = MySqlPool::connect_lazy(test::pool_test_options(server), options, test::runtime_executor());
    EXPECT_TRUE(pool.has_value());
    return std::move(pool).value();
}

std::string error_text(const Result<PoolConnection, core::Error>& acquired) {
    return acquired ? "ok" : acquired.error().display();
}

TEST(PoolOptions, RefuseLimitsThatCannotHold) {
    struct Case {
        std::size_t max, min;
        const char* error;
    } cases[] = {
        {0, 0, "max_connections must be at least 1"},
        {2, 3, "min_connections (3) must not exceed max_connections (2)"},
        {3, 3, nullptr},
    };
    for (const auto& c : cases) {
        PoolOptions options;
        options.max_connections = c.max;
        options.min_connections = c.min;
        auto checked = options.validate();
        if (c.error == nullptr) {
            EXPECT_TRUE(checked.has_value());
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().display(), std::string("error with configuration: ") + c.error);
        }
    }
    PoolOptions defaults;
    EXPECT_EQ(defaults.max_connections, 10u);
    EXPECT_EQ(defaults.min_connections, 0u);
    EXPECT_EQ(defaults.acquire_timeout, 30s);
    EXPECT_EQ(defaults.idle_timeout, std::optional<std::chrono::milliseconds>(10min));
    EXPECT_EQ(defaults.max_lifetime, std::optional<std::chrono::milliseconds>(30min));
    EXPECT_TRUE(defaults.test_before_acquire);
    EXPECT_EQ(defaults.test_after_idle, 500ms);
}

TEST(Pool, NeverOpensMoreThanTheMaximumAndReusesConnections) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    PoolOptions options;
    options.max_connections = 3;
    auto pool = lazy_pool(server, options);
    std::size_t lent = 0, most_lent = 0, most_size = 0, failures = 0;
    std::set<std::string> ids;
    auto task = [&]() -> asio::awaitable<void> {
        for (int round = 0; round < 4; ++round) {
            auto connection = co_await pool.acquire();
            if (!connection) {
                ++failures;
                co_return;
            }
            most_lent = std::max(most_lent, ++lent);
            most_size = std::max(most_size, pool.size());
            ids.insert(co_await value_of(**connection, "SELECT CONNECTION_ID()"));
            co_await sleep_for(5ms);
            --lent;
        }
    };
    auto body = [&]() -> asio::awaitable<bool> {
        test::TaskGroup group;
        for (int i = 0; i < 12; ++i) group.spawn(task());
        co_await group.wait();
        EXPECT_EQ(pool.size(), 3u);
        EXPECT_EQ(pool.num_idle(), 3u);
        co_await pool.close();
        EXPECT_EQ(pool.size(), 0u);
        co_return true;
    };
    ASSERT_TRUE(test::run(body()));
    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(most_lent, 3u);
    EXPECT_EQ(most_size, 3u);
    EXPECT_EQ(ids.size(), 3u);
}

TEST(Pool, ServesWaitersInArrivalOrder) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    PoolOptions options;
    options.max_connections = 1;
    auto pool = lazy_pool(server, options);
    std::vector<int> order;
    auto waiter = [&](int number) -> asio::awaitable<void> {
        auto connection = co_await pool.acquire();
        EXPECT_TRUE(connection.has_value()) << error_text(connection);
        order.push_back(number);
        co_await sleep_for(2ms);
    };
    auto body = [&]() -> asio::awaitable<bool> {
        auto held = co_await pool.acquire();
        EXPECT_TRUE(held.has_value()) << error_text(held);
        test::TaskGroup group;
        for (int number = 0; number < 5; ++number) {
            group.spawn(waiter(number));
            co_await sleep_for(2ms);
        }
        // Released while every waiter queues; a newcomer arriving now must
        // not overtake them.
        held = fail(core::Error(core::Error::PoolClosed{}));
        group.spawn(waiter(5));
        co_await group.wait();
        co_await pool.close();
        co_return true;
    };
    ASSERT_TRUE(test::run(body()));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(Pool, AcquireTimesOutWhileEveryConnectionIsLent) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    PoolOptions options;
    options.max_connections = 1;
    options.acquire_timeout = 200ms;
    auto pool = lazy_pool(server, options);
    auto body = [&]() -> asio::awaitable<bool> {
        auto held = co_await pool.acquire();
        EXPECT_TRUE(held.has_value()) << error_text(held);
        auto start = Clock::now();
        auto waited = co_await pool.acquire();
        EXPECT_EQ(error_text(waited), "pool timed out while waiting for an open connection");
        EXPECT_GE(Clock::now() - start, 200ms);
        held = fail(core::Error(core::Error::PoolClosed{}));
        auto again = co_await pool.acquire();
        EXPECT_EQ(error_text(again), "ok");
        EXPECT_EQ(pool.size(), 1u);
        again = fail(core::Error(core::Error::PoolClosed{}));
        co_await pool.close();
        co_return true;
    };
    ASSERT_TRUE(test::run(body()));
}

TEST(Pool, CloseWaitsForLentConnectionsAndRefusesLaterAcquires) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    PoolOptions options;
    options.max_connections = 1;
    auto pool = lazy_pool(server, options);
    bool closed = false;
    std::string queued_outcome;
    auto queue = [&]() -> asio::awaitable<void> { queued_outcome = error_text(co_await pool.acquire()); };
    auto close = [&]() -> asio::awaitable<void> {
        co_await pool.close();
        closed = true;
    };
    auto body = [&]() -> asio::awaitable<bool> {
        auto held = co_await pool.acquire();
        EXPECT_TRUE(held.has_value()) << error_text(held);
        test::TaskGroup group;
        group.spawn(queue());
        co_await sleep_for(10ms);
        group.spawn(close());
        co_await sleep_for(50ms);
        EXPECT_TRUE(pool.is_closed());
        EXPECT_FALSE(closed);
        EXPECT_EQ(queued_outcome, "attempted to acquire a connection on a closed pool");
        EXPECT_EQ(error_text(co_await pool.acquire()), "attempted to acquire a connection on a closed pool");
        // The lent connection still works until it goes back.
        EXPECT_EQ(co_await value_of(**held, "SELECT 1"), "1");
        held = fail(core::Error(core::Error::PoolClosed{}));
        co_await group.wait();
        EXPECT_TRUE(closed);
        EXPECT_EQ(pool.size(), 0u);
        co_return true;
    };
    ASSERT_TRUE(test::run(body()));
}

TEST(Pool, ACancelledAcquireLeavesTheQueue) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    PoolOptions options;
    options.max_connections = 1;
    auto pool = lazy_pool(server, options);
    auto body = [&]() -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        auto held = co_await pool.acquire();
        EXPECT_TRUE(held.has_value()) << error_text(held);
        for (int i = 0; i < 3; ++i) {
            auto raced = co_await (test::dropping_result(pool.acquire()) || sleep_for(20ms));
            EXPECT_EQ(raced.index(), 1u);
        }
        held = fail(core::Error(core::Error::PoolClosed{}));
        EXPECT_EQ(pool.num_idle(), 1u);
        auto start = Clock::now();
        EXPECT_EQ(error_text(co_await pool.acquire()), "ok");
        EXPECT_LT(Clock::now() - start, 1s);
        EXPECT_EQ(pool.size(), 1u);
        co_await pool.close();
        co_return true;
    };
    ASSERT_TRUE(test::run(body()));
}

// A server that takes connections and never greets: opening one is cut off
// at the acquire timeout, and an acquire given up while opening stops the
// open at once; either way the place is freed.
TEST(Pool, AnOpenThatHangsEndsAtTheAcquireTimeoutOrWithItsAcquire) {
    asio::ip::tcp::acceptor silent(test::runtime_executor(), {asio::ip::address_v4::loopback(), 0});
    auto connect_options = MySqlConnectOptions::from_str(fmt::format(
        "mysql://vorn_native:native-pass@127.0.0.1:{}/vorn_test", silent.local_endpoint().port()));
    ASSERT_TRUE(connect_options.has_value());
    PoolOptions options;
    options.max_connections = 1;
    options.acquire_timeout = 200ms;
    auto pool = MySqlPool::connect_lazy(*connect_options, options, test::runtime_executor());
    ASSERT_TRUE(pool.has_value());
    auto body = [&]() -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        auto start = Clock::now();
        auto timed_out = co_await pool->acquire();
        EXPECT_EQ(error_text(timed_out), "pool timed out while waiting for an open connection");
        EXPECT_GE(Clock::now() - start, 200ms);
        EXPECT_LT(Clock::now() - start, 2s);
        EXPECT_EQ(pool->size(), 0u);

        auto raced = co_await (test::dropping_result(pool->acquire()) || sleep_for(50ms));
        EXPECT_EQ(raced.index(), 1u);
        EXPECT_EQ(pool->size(), 0u);
        co_await pool->close();
        co_return true;
    };
    ASSERT_TRUE(test::run(body()));
}

TEST(Pool, ReturnedConnectionsAreRolledBackAndDrained) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    PoolOptions options;
    options.max_connections = 1;
    auto pool = lazy_pool(server, options);
    auto body = [&]() -> asio::awaitable<bool> {
        {
            auto connection = co_await pool.acquire();
            EXPECT_TRUE(connection.has_value()) << error_text(connection);
            co_await exec(**connection,
                          "CREATE TABLE IF NOT EXISTS pool_returned (id INT PRIMARY KEY) ENGINE=InnoDB");
            co_await exec(**connection, "DELETE FROM pool_returned");
            // A transaction begun by hand, never ended.
            co_await exec(**connection, "BEGIN");
            co_await exec(**connection, "INSERT INTO pool_returned VALUES (1)");
        }
        {
            auto connection = co_await pool.acquire();
            EXPECT_TRUE(connection.has_value()) << error_text(connection);
            EXPECT_EQ(co_await value_of(**connection, "SELECT COUNT(*) FROM pool_returned"), "0");
            EXPECT_EQ(co_await value_of(**connection, "SELECT @@in_transaction"), "0");
            // A result read only in part.
            auto rows = co_await (*connection)->fetch_many("SELECT seq FROM seq_1_to_100000");
            EXPECT_TRUE(rows.has_value());
            auto first = co_await rows->next();
            EXPECT_TRUE(first.has_value());
        }
        auto connection = co_await pool.acquire();
        EXPECT_TRUE(connection.has_value()) << error_text(connection);
        EXPECT_EQ(co_await value_of(**connection, "SELECT 'after'"), "after");
        EXPECT_EQ(pool.size(), 1u);
        co_await exec(**connection, "DROP TABLE pool_returned");
        connection = fail(core::Error(core::Error::PoolClosed{}));
        co_await pool.close();
        co_return true;
    };
    ASSERT_TRUE(test::run(body()));
}

// KILLs the connection `id` from a connection of its own.
asio::awaitable<void> kill(const test::MariaDb& server, const std::string& id) {
    auto killer = co_await connect(test::pool_test_options(server));
    EXPECT_TRUE(killer.has_value());
    if (killer) co_await exec(*killer, "KILL " + id);
}

TEST(Pool, AConnectionKilledOnTheServerIsDiscarded) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    // Whether the ping before lending catches the killed connection: only
    // when it tests connections idle as briefly as this one (50 ms).
    struct Case {
        bool test_before_acquire;
        std::chrono::milliseconds test_after_idle;
        bool pinged;
    } cases[] = {{true, 0ms, true}, {true, PoolOptions().test_after_idle, false}, {false, 0ms, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.test_before_acquire << " " << c.test_after_idle.count());
        PoolOptions options;
        options.max_connections = 1;
        options.test_before_acquire = c.test_before_acquire;
        options.test_after_idle = c.test_after_idle;
        auto pool = lazy_pool(server, options);
        auto body = [&]() -> asio::awaitable<bool> {
            std::string id;
            {
                auto connection = co_await pool.acquire();
                EXPECT_TRUE(connection.has_value()) << error_text(connection);
                id = co_await value_of(**connection, "SELECT CONNECTION_ID()");
            }
            co_await kill(server, id);
            co_await sleep_for(50ms);
            std::string next;
            for (int attempt = 0; attempt < 2 && (next.empty() || next == id); ++attempt) {
                auto connection = co_await pool.acquire();
                EXPECT_TRUE(connection.has_value()) << error_text(connection);
                auto seen = co_await value_of(**connection, "SELECT CONNECTION_ID()");
                // Without a ping the first statement on the killed connection
                // fails; the pool must not lend that connection again.
                if (!c.pinged && attempt == 0) {
                    EXPECT_EQ(seen.rfind("error: ", 0), 0u) << seen;
                    continue;
                }
                next = seen;
            }
            EXPECT_NE(next, id);
            EXPECT_EQ(next.find("error"), std::string::npos) << next;
            co_await pool.close();
            EXPECT_EQ(pool.size(), 0u);
            co_return true;
        };
        ASSERT_TRUE(test::run(body()));
    }
}

TEST(Pool, IdleAndOldConnectionsAreClosed) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    struct Case {
        const char* name;
        std::size_t min;
        std::optional<std::chrono::milliseconds> idle_timeout, max_lifetime;
        std::size_t size_after_wait;
        bool same_connection_after;
    } cases[] = {
        {"idle timeout", 0, 100ms, std::nullopt, 0, false},
        {"idle timeout keeps the minimum", 1, 100ms, std::nullopt, 1, true},
        {"lifetime", 0, std::nullopt, 100ms, 0, false},
        {"lifetime replaces the minimum", 1, std::nullopt, 100ms, 1, false},
        {"neither", 0, std::nullopt, std::nullopt, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PoolOptions options;
        options.max_connections = 2;
        options.min_connections = c.min;
        options.idle_timeout = c.idle_timeout;
        options.max_lifetime = c.max_lifetime;
        auto body = [&]() -> asio::awaitable<bool> {
            // Opened eagerly: one connection, which also counts for the minimum.
            auto opened = co_await MySqlPool::connect(test::pool_test_options(server), options,
                                                      test::runtime_executor());
            EXPECT_TRUE(opened.has_value());
            if (!opened) co_return false;
            MySqlPool& pool = *opened;
            EXPECT_EQ(pool.size(), 1u);
            std::string first_id;
            {
                auto connection = co_await pool.acquire();
                EXPECT_TRUE(connection.has_value()) << error_text(connection);
                first_id = co_await value_of(**connection, "SELECT CONNECTION_ID()");
            }
            co_await sleep_for(400ms);
            EXPECT_EQ(pool.size(), c.size_after_wait);
            EXPECT_EQ(pool.num_idle(), c.size_after_wait);
            auto connection = co_await pool.acquire();
            EXPECT_TRUE(connection.has_value()) << error_text(connection);
            EXPECT_EQ(co_await value_of(**connection, "SELECT CONNECTION_ID()") == first_id,
                      c.same_connection_after);
            connection = fail(core::Error(core::Error::PoolClosed{}));
            co_await pool.close();
            co_return true;
        };
        ASSERT_TRUE(test::run(body()));
    }
}

TEST(Pool, ConnectOpensTheMinimumAndReportsBadOptions) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    PoolOptions options;
    options.max_connections = 4;
    options.min_connections = 3;
    auto body = [&]() -> asio::awaitable<bool> {
        auto pool =
            co_await MySqlPool::connect(test::pool_test_options(server), options, test::runtime_executor());
        EXPECT_TRUE(pool.has_value());
        if (!pool) co_return false;
        co_await sleep_for(300ms);
        EXPECT_EQ(pool->size(), 3u);
        EXPECT_EQ(pool->num_idle(), 3u);
        co_await pool->close();

        auto wrong = test::pool_test_options(server);
        auto refused = MySqlConnectOptions::from_str(
            fmt::format("mysql://vorn_native:wrong-pass@{}:{}/vorn_test", server.host, server.port));
        auto failed = co_await MySqlPool::connect(*refused, PoolOptions{}, test::runtime_executor());
        EXPECT_FALSE(failed.has_value());
        if (!failed) EXPECT_NE(failed.error().display().find("Access denied"), std::string::npos);
        co_return true;
    };
    ASSERT_TRUE(test::run(body()));
}

}  // namespace
}  // namespace vorn::mysql::pool
