// Transactions against the real MariaDB: commit and rollback, savepoints for
// nested levels, guards dropped while open, and a commit after the server
// rolled the transaction back on a deadlock.

#include "vorn-mysql/src/transaction.hpp"

#include <gtest/gtest.h>

#include "vorn-mysql/src/options/connect.hpp"
#include "vorn-mysql/tests/pool/support.hpp"

namespace vorn::mysql {
namespace {

using namespace std::chrono_literals;
using test::exec;
using test::rows_of;
using test::value_of;

// A connection with an empty table `name` (id INT PRIMARY KEY).
asio::awaitable<Result<MySqlConnection, core::Error>> with_table(const test::MariaDb& server,
                                                                 std::string name) {
    auto connection = co_await connect(test::pool_test_options(server));
    if (!connection) co_return connection;
    co_await exec(*connection, "CREATE TABLE IF NOT EXISTS " + name + " (id INT PRIMARY KEY) ENGINE=InnoDB");
    co_await exec(*connection, "DELETE FROM " + name);
    co_return connection;
}

std::string ids(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& row : rows) out += (out.empty() ? "" : ",") + row;
    return out;
}

TEST(Transaction, CommitRollbackAndSavepoints) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    // Each step: 'b' begin a level, 'c' commit it, 'r' roll it back, a digit
    // inserts that id at the current level.
    struct Case {
        const char* steps;
        const char* kept;
    } cases[] = {
        {"b1c", "1"},   {"b1r", ""},          {"b1b2rc", "1"},      {"b1b2cc", "1,2"},
        {"b1b2cr", ""}, {"b1b2b3rcc", "1,2"}, {"b1b2rb3cc", "1,3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        auto body = [&]() -> asio::awaitable<bool> {
            auto connection = co_await with_table(server, "tx_levels");
            EXPECT_TRUE(connection.has_value());
            if (!connection) co_return false;
            std::vector<Transaction> levels;
            for (const char* step = c.steps; *step != '\0'; ++step) {
                // No co_await inside a conditional expression: GCC 12
                // destroys the chosen operand's temporary twice.
                if (*step == 'b' && levels.empty()) {
                    auto begun = co_await Transaction::begin(*connection);
                    EXPECT_TRUE(begun.has_value()) << (begun ? "" : begun.error().display());
                    if (!begun) co_return false;
                    levels.push_back(std::move(*begun));
                } else if (*step == 'b') {
                    auto begun = co_await levels.back().begin();
                    EXPECT_TRUE(begun.has_value()) << (begun ? "" : begun.error().display());
                    if (!begun) co_return false;
                    levels.push_back(std::move(*begun));
                } else if (*step == 'c') {
                    auto ended = co_await levels.back().commit();
                    EXPECT_TRUE(ended.has_value()) << (ended ? "" : ended.error().display());
                    levels.pop_back();
                } else if (*step == 'r') {
                    auto ended = co_await levels.back().rollback();
                    EXPECT_TRUE(ended.has_value()) << (ended ? "" : ended.error().display());
                    levels.pop_back();
                } else {
                    co_await exec(*connection, fmt::format("INSERT INTO tx_levels VALUES ({})", *step));
                }
                EXPECT_EQ(connection->transaction_depth, levels.size());
            }
            EXPECT_EQ(ids(co_await rows_of(*connection, "SELECT id FROM tx_levels ORDER BY id")), c.kept);
            EXPECT_EQ(co_await value_of(*connection, "SELECT @@in_transaction"), "0");
            co_return true;
        };
        ASSERT_TRUE(test::run(body()));
    }
}

TEST(Transaction, ADroppedGuardRollsBackWithoutWaiting) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    auto body = [&]() -> asio::awaitable<bool> {
        auto connection = co_await with_table(server, "tx_dropped");
        EXPECT_TRUE(connection.has_value());
        if (!connection) co_return false;
        {
            auto outer = co_await Transaction::begin(*connection);
            EXPECT_TRUE(outer.has_value());
            co_await exec(*connection, "INSERT INTO tx_dropped VALUES (1)");
            {
                auto inner = co_await outer->begin();
                EXPECT_TRUE(inner.has_value());
                co_await exec(*connection, "INSERT INTO tx_dropped VALUES (2)");
            }
            // The inner level's rollback is queued, not yet sent.
            EXPECT_EQ(connection->transaction_depth, 1u);
            EXPECT_EQ(connection->stream.waiting.size(), 1u);
            EXPECT_EQ(ids(co_await rows_of(*connection, "SELECT id FROM tx_dropped ORDER BY id")), "1");
        }
        EXPECT_EQ(connection->transaction_depth, 0u);
        EXPECT_EQ(ids(co_await rows_of(*connection, "SELECT id FROM tx_dropped")), "");
        EXPECT_EQ(co_await value_of(*connection, "SELECT @@in_transaction"), "0");
        co_return true;
    };
    ASSERT_TRUE(test::run(body()));
}

asio::awaitable<void> insert_in_transaction(const pool::MySqlPool& pool) {
    auto tx = co_await Transaction::begin(pool);
    if (!tx) co_return;
    auto inserted = co_await tx->connection().execute("INSERT INTO tx_pooled VALUES (8)");
    if (!inserted) co_return;
    auto committed = co_await tx->commit();
    (void)committed;
}

asio::awaitable<void> sleep_us(int microseconds) {
    asio::steady_timer timer(test::runtime_executor(), std::chrono::microseconds(microseconds));
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

TEST(Transaction, APooledTransactionDroppedMidwayIsRolledBackBeforeReuse) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    pool::PoolOptions options;
    options.max_connections = 1;
    auto pool =
        pool::MySqlPool::connect_lazy(test::pool_test_options(server), options, test::runtime_executor());
    ASSERT_TRUE(pool.has_value());
    auto body = [&]() -> asio::awaitable<bool> {
        auto setup = co_await with_table(server, "tx_pooled");
        EXPECT_TRUE(setup.has_value());
        {
            auto tx = co_await Transaction::begin(*pool);
            EXPECT_TRUE(tx.has_value());
            co_await exec(tx->connection(), "INSERT INTO tx_pooled VALUES (7)");
        }
        // The pool must neither lend the connection before the rollback ran
        // nor answer the next statement with the rollback's reply.
        auto connection = co_await pool->acquire();
        EXPECT_TRUE(connection.has_value());
        if (!connection) co_return false;
        EXPECT_EQ((*connection)->transaction_depth, 0u);
        EXPECT_EQ(ids(co_await rows_of(**connection, "SELECT id FROM tx_pooled")), "");
        // A task cancelled at any point of acquiring, beginning, inserting or
        // committing leaves nothing behind either. Cancelled in the middle of
        // an exchange, the connection is in an unknown state and closed.
        connection = fail(core::Error(core::Error::PoolClosed{}));
        for (int delay_us : {0, 100, 300, 600, 1000, 2000, 4000}) {
            SCOPED_TRACE(delay_us);
            using namespace asio::experimental::awaitable_operators;
            co_await (insert_in_transaction(*pool) || sleep_us(delay_us));
            EXPECT_LE(pool->size(), 1u);
            EXPECT_LE(pool->num_idle(), pool->size());
            auto again = co_await pool->acquire();
            EXPECT_TRUE(again.has_value());
            if (again) EXPECT_EQ(co_await value_of(**again, "SELECT @@in_transaction"), "0");
        }
        auto again = co_await pool->acquire();
        EXPECT_TRUE(again.has_value());
        again = fail(core::Error(core::Error::PoolClosed{}));
        co_await pool->close();
        co_return true;
    };
    ASSERT_TRUE(test::run(body()));
}

TEST(Transaction, CommitAfterADeadlockReportsTheDeadlock) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    auto body = [&]() -> asio::awaitable<bool> {
        auto first = co_await with_table(server, "tx_deadlock");
        auto second = co_await connect(test::pool_test_options(server));
        EXPECT_TRUE(first.has_value() && second.has_value());
        if (!first || !second) co_return false;
        co_await exec(*first, "INSERT INTO tx_deadlock VALUES (1), (2)");
        auto a = co_await Transaction::begin(*first);
        auto b = co_await Transaction::begin(*second);
        EXPECT_TRUE(a.has_value() && b.has_value());
        co_await exec(*first, "UPDATE tx_deadlock SET id = 11 WHERE id = 1");
        co_await exec(*second, "UPDATE tx_deadlock SET id = 12 WHERE id = 2");
        // `first` waits for `second`'s row; `second` then asks for `first`'s:
        // the server picks one of them as the victim.
        std::optional<std::string> first_outcome;
        test::TaskGroup group;
        auto blocked = [&]() -> asio::awaitable<void> {
            auto done = co_await first->execute("UPDATE tx_deadlock SET id = 21 WHERE id = 2");
            first_outcome = done ? "ok" : done.error().display();
        };
        group.spawn(blocked());
        co_await test::sleep_for(200ms);
        auto second_done = co_await second->execute("UPDATE tx_deadlock SET id = 22 WHERE id = 11");
        std::string second_outcome = second_done ? "ok" : second_done.error().display();
        if (second_done) co_await b->commit();
        co_await group.wait();
        bool first_is_victim = second_outcome == "ok";
        auto& victim = first_is_victim ? *a : *b;
        auto& survivor = first_is_victim ? *b : *a;
        const std::string& victim_outcome = first_is_victim ? *first_outcome : second_outcome;
        EXPECT_NE(victim_outcome.find("1213"), std::string::npos) << victim_outcome;
        auto committed = co_await victim.commit();
        EXPECT_FALSE(committed.has_value());
        if (!committed) EXPECT_EQ(committed.error().display(), victim_outcome);
        EXPECT_EQ((first_is_victim ? *first : *second).transaction_depth, 0u);
        if (survivor.is_open()) {
            auto survived = co_await survivor.commit();
            EXPECT_TRUE(survived.has_value());
        }
        // Only the survivor's updates stay; the victim's second one found
        // the row it wanted gone.
        EXPECT_EQ(ids(co_await rows_of(*first, "SELECT id FROM tx_deadlock ORDER BY id")),
                  first_is_victim ? "1,12" : "11,21");
        co_return true;
    };
    ASSERT_TRUE(test::run(body(), std::chrono::seconds(60)));
}

}  // namespace
}  // namespace vorn::mysql
