// The run-time C interface driven the way the `vorn` crate drives it, against
// the real MariaDB: rows handed over in shared blocks, freed in any order, on
// any thread, before or after their statement and connection; pooled
// connections passed between threads. Run under the sanitizers, this is what
// checks the blocks' and the pool's memory handling.

#include "vorn-mysql/src/abi/runtime.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vorn-mysql/tests/net/support.hpp"

namespace {

// Counts wake-ups so a caller can wait for the one after it found nothing.
struct Wakes {
    // The connection's socket, waited on here after VORN_EVENT_READ.
    int socket = -1;
    std::mutex mutex;
    std::condition_variable changed;
    unsigned woken = 0;
    unsigned released = 0;

    VornWaker waker() {
        return VornWaker{[](void* data) { static_cast<Wakes*>(data)->bump(&Wakes::woken); },
                         [](void* data) { static_cast<Wakes*>(data)->bump(&Wakes::released); }, this};
    }
    void bump(unsigned Wakes::*counter) {
        std::lock_guard lock(mutex);
        ++(this->*counter);
        changed.notify_all();
    }
    unsigned seen() {
        std::lock_guard lock(mutex);
        return woken;
    }
    // False when no wake-up came in time.
    bool wait_past(unsigned seen) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return woken > seen; });
    }
    // False when no wake-up came within `patience`.
    bool wait_past_for(unsigned seen, std::chrono::microseconds patience) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, patience, [&] { return woken > seen; });
    }
    bool wait_released() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return released > 0; });
    }
};

// A waker that keeps `wakes` alive until the runtime releases it, for an
// operation given up before it finished (the runtime may still wake it).
VornWaker owning_waker(const std::shared_ptr<Wakes>& wakes) {
    using Handle = std::shared_ptr<Wakes>;
    return VornWaker{[](void* data) { (*static_cast<Handle*>(data))->bump(&Wakes::woken); },
                     [](void* data) {
                         Handle* handle = static_cast<Handle*>(data);
                         (*handle)->bump(&Wakes::released);
                         delete handle;
                     },
                     new Handle(wakes)};
}

std::string error_text(VornError& error) {
    std::string text(reinterpret_cast<const char*>(error.message), error.message_len);
    vorn_error_free(&error);
    return text;
}

struct RowFree {
    void operator()(VornRow* row) const { vorn_row_free(row); }
};
using Row = std::unique_ptr<VornRow, RowFree>;

struct ConnectionFree {
    void operator()(VornConnection* connection) const { vorn_connection_free(connection); }
};
using Connection = std::unique_ptr<VornConnection, ConnectionFree>;

Connection connect(const vorn::test::MariaDb& server, Wakes& wakes) {
    std::string url =
        fmt::format("mysql://vorn_native:native-pass@{}:{}/vorn_test", server.host, server.port);
    VornError error{};
    VornOptions* options =
        vorn_options_parse(reinterpret_cast<const std::uint8_t*>(url.data()), url.size(), &error);
    if (!options) {
        ADD_FAILURE() << error_text(error);
        return nullptr;
    }
    unsigned seen = wakes.seen();
    VornOperation* operation = vorn_connect(options, wakes.waker());
    vorn_options_free(options);
    while (vorn_operation_poll(operation) == VORN_PENDING) {
        if (!wakes.wait_past(seen)) {
            ADD_FAILURE() << "connect did not finish";
            vorn_operation_free(operation);
            return nullptr;
        }
        seen = wakes.seen();
    }
    VornConnection* connection = nullptr;
    if (vorn_operation_take(operation, &connection, &error) != 0) ADD_FAILURE() << error_text(error);
    vorn_operation_free(operation);
    return Connection(connection);
}

// A prepared statement without arguments, through the statement cache.
VornStatement* run(VornConnection* connection, std::string_view sql, Wakes& wakes, std::uint32_t flags = 0) {
    return vorn_connection_run(connection, reinterpret_cast<const std::uint8_t*>(sql.data()), sql.size(),
                               nullptr, 0, 0, 1, flags, wakes.waker());
}

// The next event that is not PENDING; ERROR when none came in time.
std::uint32_t next_event(VornStatement* statement, VornEvent& event, Wakes& wakes, std::string* message) {
    for (;;) {
        unsigned seen = wakes.seen();
        VornError error{};
        std::uint32_t kind = vorn_statement_next(statement, &event, &error);
        if (kind == VORN_EVENT_ERROR) {
            *message = error_text(error);
            return kind;
        }
        if (kind == VORN_EVENT_READ) {
            pollfd ready{wakes.socket, POLLIN, 0};
            if (wakes.socket < 0 || ::poll(&ready, 1, 20000) != 1) {
                *message = "the socket did not become readable in time";
                return VORN_EVENT_ERROR;
            }
            vorn_statement_read(statement);
            continue;
        }
        if (kind != VORN_EVENT_PENDING) return kind;
        if (!wakes.wait_past(seen)) {
            *message = "no event in time";
            return VORN_EVENT_ERROR;
        }
    }
}

// Reads rows until the result set ends or `limit` rows are held.
std::vector<Row> read_rows(VornStatement* statement, Wakes& wakes, std::size_t limit) {
    std::vector<Row> rows;
    std::string message;
    while (rows.size() < limit) {
        VornEvent event{};
        std::uint32_t kind = next_event(statement, event, wakes, &message);
        if (kind == VORN_EVENT_COLUMNS) {
            vorn_columns_free(event.columns);
        } else if (kind == VORN_EVENT_ROW) {
            rows.emplace_back(event.row);
        } else if (kind == VORN_EVENT_ERROR) {
            ADD_FAILURE() << message;
            break;
        } else {
            break;
        }
    }
    return rows;
}

// Row `seq` of the query below: BIGINT `seq`, then `seq % 300` times 'x'.
constexpr std::string_view kRows = "SELECT seq, REPEAT('x', seq % 300) FROM seq_1_to_5000";

void expect_row(const VornRow* row, std::uint64_t seq) {
    VornRowView view{};
    vorn_row_view(row, &view);
    ASSERT_EQ(view.count, 2u);
    ASSERT_EQ(view.values[0].length, 8u);
    ASSERT_LE(std::size_t{view.values[0].start} + 8, view.len);
    std::uint64_t got = 0;
    for (int i = 7; i >= 0; --i) got = (got << 8) | view.data[view.values[0].start + i];
    EXPECT_EQ(got, seq);
    ASSERT_LE(std::size_t{view.values[1].start} + view.values[1].length, view.len);
    std::string_view text(reinterpret_cast<const char*>(view.data + view.values[1].start),
                          view.values[1].length);
    EXPECT_EQ(text, std::string(seq % 300, 'x')) << "row " << seq;
}

TEST(RuntimeInterface, RowsOutliveTheirStatementAndConnectionAndAreFreedAnywhere) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    Wakes wakes;
    std::vector<Row> rows;
    {
        Connection connection = connect(server, wakes);
        ASSERT_TRUE(connection);
        Wakes statement_wakes;
        VornStatement* statement = run(connection.get(), kRows, statement_wakes);
        ASSERT_NE(statement, nullptr);
        rows = read_rows(statement, statement_wakes, SIZE_MAX);
        vorn_statement_free(statement);
        EXPECT_TRUE(statement_wakes.wait_released());
    }
    ASSERT_EQ(rows.size(), 5000u);

    // Every block is shared by many rows: free them shuffled, from four
    // threads at once, each reading its rows before it lets them go.
    std::shuffle(rows.begin(), rows.end(), std::mt19937(7));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&rows, t] {
            for (std::size_t i = t; i < rows.size(); i += 4) {
                VornRowView view{};
                vorn_row_view(rows[i].get(), &view);
                std::uint64_t seq = 0;
                for (int b = 7; b >= 0; --b) seq = (seq << 8) | view.data[view.values[0].start + b];
                expect_row(rows[i].get(), seq);
                rows[i].reset();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(wakes.wait_released());
}

TEST(RuntimeInterface, AStatementFreedMidResultKeepsItsHeldRowsAndTheConnectionReady) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    Wakes wakes;
    Connection connection = connect(server, wakes);
    ASSERT_TRUE(connection);
    for (std::size_t held : {std::size_t{1}, std::size_t{70}, std::size_t{2000}}) {
        Wakes first_wakes;
        VornStatement* first = run(connection.get(), kRows, first_wakes);
        ASSERT_NE(first, nullptr);
        std::vector<Row> rows = read_rows(first, first_wakes, held);
        ASSERT_EQ(rows.size(), held);
        vorn_statement_free(first);

        // The rest of the first result is drained before the next answer.
        Wakes next_wakes;
        VornStatement* next =
            run(connection.get(), "SELECT seq, REPEAT('x', seq % 300) FROM seq_299_to_300", next_wakes);
        ASSERT_NE(next, nullptr);
        std::vector<Row> answer = read_rows(next, next_wakes, SIZE_MAX);
        vorn_statement_free(next);
        ASSERT_EQ(answer.size(), 2u) << "after holding " << held;
        expect_row(answer[0].get(), 299);
        expect_row(answer[1].get(), 300);

        // The rows kept from the abandoned statement still read correctly.
        for (std::size_t i = 0; i < rows.size(); ++i) expect_row(rows[i].get(), i + 1);
        rows.clear();
        EXPECT_TRUE(first_wakes.wait_released());
        EXPECT_TRUE(next_wakes.wait_released());
    }
    connection.reset();
    EXPECT_TRUE(wakes.wait_released());
}

// Runs `sql` with its answer read on this thread, waiting on `socket`; takes
// up to `limit` rows, then frees the statement.
std::vector<Row> read_here(VornConnection* connection, std::string_view sql, int socket, Wakes& wakes,
                           std::size_t limit) {
    wakes.socket = socket;
    VornStatement* statement = run(connection, sql, wakes, VORN_RUN_READ_HERE);
    std::vector<Row> rows = read_rows(statement, wakes, limit);
    vorn_statement_free(statement);
    return rows;
}

TEST(RuntimeInterface, AnswersReadOnTheCallersThreadHandOverMidResultAndWhenFreed) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    Wakes wakes;
    Connection connection = connect(server, wakes);
    ASSERT_TRUE(connection);
    int socket = vorn_connection_fd(connection.get());
    ASSERT_GE(socket, 0);
    // Only a pool's connections keep a host state.
    int unused = 0;
    EXPECT_EQ(vorn_connection_set_host_state(connection.get(), &unused, nullptr), 0);
    EXPECT_EQ(vorn_connection_host_state(connection.get()), nullptr);
    constexpr std::string_view kTwo = "SELECT seq, REPEAT('x', seq % 300) FROM seq_299_to_300";
    for (int round = 0; round < 3; ++round) {
        // A small answer, read here once the statement is cached.
        Wakes two_wakes;
        std::vector<Row> answer = read_here(connection.get(), kTwo, socket, two_wakes, SIZE_MAX);
        ASSERT_EQ(answer.size(), 2u) << "round " << round;
        expect_row(answer[0].get(), 299);
        expect_row(answer[1].get(), 300);

        // A large one, handed to the runtime's thread after the first batch.
        Wakes all_wakes;
        std::vector<Row> rows = read_here(connection.get(), kRows, socket, all_wakes, SIZE_MAX);
        ASSERT_EQ(rows.size(), 5000u) << "round " << round;
        for (std::size_t i = 0; i < rows.size(); ++i) expect_row(rows[i].get(), i + 1);

        // Freed with its answer unread, or with one row of it taken.
        for (std::size_t held : {std::size_t{0}, std::size_t{1}}) {
            Wakes freed_wakes;
            std::vector<Row> kept = read_here(connection.get(), kRows, socket, freed_wakes, held);
            ASSERT_EQ(kept.size(), held);
            if (held) expect_row(kept[0].get(), 1);
            EXPECT_TRUE(freed_wakes.wait_released());
        }
        EXPECT_TRUE(two_wakes.wait_released());
        EXPECT_TRUE(all_wakes.wait_released());
    }
    connection.reset();
    EXPECT_TRUE(wakes.wait_released());
}

// The first row's first column: an integer (8 bytes) or a string.
std::uint64_t integer_of(const VornRow* row) {
    VornRowView view{};
    vorn_row_view(row, &view);
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | view.data[view.values[0].start + i];
    return value;
}
std::string text_of(const VornRow* row) {
    VornRowView view{};
    vorn_row_view(row, &view);
    return std::string(reinterpret_cast<const char*>(view.data + view.values[0].start),
                       view.values[0].length);
}

// `run` with a waker the runtime may hold past the caller's scope.
VornStatement* run_owned(VornConnection* connection, std::string_view sql,
                         const std::shared_ptr<Wakes>& wakes) {
    return vorn_connection_run(connection, reinterpret_cast<const std::uint8_t*>(sql.data()), sql.size(),
                               nullptr, 0, 0, 1, 0, owning_waker(wakes));
}

// Every row of `sql` on `connection`.
std::vector<Row> rows_of(VornConnection* connection, std::string_view sql) {
    auto wakes = std::make_shared<Wakes>();
    VornStatement* statement = run_owned(connection, sql, wakes);
    std::vector<Row> rows = read_rows(statement, *wakes, SIZE_MAX);
    vorn_statement_free(statement);
    return rows;
}

TEST(RuntimeInterface, AStatementFreedWhileItWaitsForTheConnectionLeavesNothingOwed) {
    // A statement whose task has started, and waits for the answer its
    // connection still owes an earlier statement, is freed: it must not
    // count an answer it never asked for, or the next statement waits for
    // it forever. The earlier statement's answer ends with a row that waits
    // for a lock another connection holds, so the freed statement is known
    // to be waiting.
    VORN_REQUIRE_MARIADB(server, plain_server);
    Wakes wakes;
    Wakes holder_wakes;
    Connection connection = connect(server, wakes);
    Connection holder = connect(server, holder_wakes);
    ASSERT_TRUE(connection && holder);
    std::vector<Row> id = rows_of(connection.get(), "SELECT CAST(CONNECTION_ID() AS SIGNED)");
    ASSERT_EQ(id.size(), 1u);
    const std::uint64_t connection_id = integer_of(id[0].get());
    ASSERT_EQ(rows_of(holder.get(), "SELECT GET_LOCK('vorn_runtime_freed', 60)").size(), 1u);

    // More than the sockets' buffers hold: the server sends its last row
    // only once the connection's next task has read the rest.
    auto earlier_wakes = std::make_shared<Wakes>();
    VornStatement* earlier = run_owned(
        connection.get(),
        "SELECT REPEAT('x', 1000), IF(seq = 30000, GET_LOCK('vorn_runtime_freed', 60), 0) FROM seq_1_to_30000",
        earlier_wakes);
    std::vector<Row> first = read_rows(earlier, *earlier_wakes, 1);
    vorn_statement_free(earlier);
    ASSERT_EQ(first.size(), 1u);
    auto freed_wakes = std::make_shared<Wakes>();
    VornStatement* freed = run_owned(connection.get(), "SELECT 'never'", freed_wakes);
    const std::string state_query = fmt::format(
        "SELECT CAST(IFNULL(STATE, '') AS CHAR) FROM information_schema.PROCESSLIST WHERE ID = {}",
        connection_id);
    bool waiting_for_lock = false;
    for (int attempt = 0; attempt < 2000 && !waiting_for_lock; ++attempt) {
        std::vector<Row> state = rows_of(holder.get(), state_query);
        waiting_for_lock = state.size() == 1 && text_of(state[0].get()) == "User lock";
        if (!waiting_for_lock) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    vorn_statement_free(freed);
    ASSERT_TRUE(waiting_for_lock);
    ASSERT_EQ(rows_of(holder.get(), "SELECT RELEASE_LOCK('vorn_runtime_freed')").size(), 1u);

    std::vector<Row> after = rows_of(connection.get(), "SELECT 2");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(earlier_wakes->wait_released());
    EXPECT_TRUE(freed_wakes->wait_released());
    first.clear();
    after.clear();
    id.clear();
    connection.reset();
    holder.reset();
    EXPECT_TRUE(wakes.wait_released());
}

// A lender's state kept with a pooled connection, counted.
struct Kept {
    std::uint64_t connection_id;
};
std::atomic<unsigned> kept_freed{0};
void free_kept(void* data) {
    delete static_cast<Kept*>(data);
    ++kept_freed;
}

TEST(RuntimeInterface, PooledConnectionsPassBetweenThreadsWhileWaitersGiveUp) {
    // Connections given back on one thread go straight to a waiter on
    // another, or to the idle list; waiters give up (their operation freed)
    // at any moment, also while a connection is on its way to them. No
    // connection may be lent twice at once, none may be lost, and nothing
    // may be freed early or leak. What a lender keeps with a connection (its
    // host state) comes back with that connection and is freed once, when
    // the pool closes it.
    VORN_REQUIRE_MARIADB(server, plain_server);
    std::string url =
        fmt::format("mysql://vorn_native:native-pass@{}:{}/vorn_test", server.host, server.port);
    VornError error{};
    VornOptions* options =
        vorn_options_parse(reinterpret_cast<const std::uint8_t*>(url.data()), url.size(), &error);
    ASSERT_NE(options, nullptr) << error_text(error);
    VornPoolOptions limits{2, 0, 2000, UINT64_MAX, UINT64_MAX, 1, 500};
    VornPool* pool = vorn_pool_new(options, &limits, &error);
    vorn_options_free(options);
    ASSERT_NE(pool, nullptr) << error_text(error);

    std::mutex held_mutex;
    std::set<std::uint64_t> held;
    std::atomic<unsigned> served{0};
    std::atomic<unsigned> gave_up{0};
    std::atomic<unsigned> kept_set{0};
    unsigned freed_before = kept_freed.load();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t);
            for (int i = 0; i < 80; ++i) {
                auto wakes = std::make_shared<Wakes>();
                unsigned seen = wakes->seen();
                VornOperation* acquire = vorn_pool_acquire(pool, owning_waker(wakes));
                ASSERT_NE(acquire, nullptr);
                // Every fourth acquire waits as long as it takes, so that some
                // are served however slow the build (a sanitizer's) or the
                // machine; the others give up within 1.5 ms.
                auto patience = i % 4 == 0 ? std::chrono::microseconds(std::chrono::seconds(10))
                                           : std::chrono::microseconds(random() % 1500);
                bool ready = vorn_operation_poll(acquire) == VORN_READY;
                while (!ready && wakes->wait_past_for(seen, patience)) {
                    seen = wakes->seen();
                    ready = vorn_operation_poll(acquire) == VORN_READY;
                }
                if (!ready) {
                    // Gives up, perhaps as a connection is handed over.
                    vorn_operation_free(acquire);
                    ++gave_up;
                    continue;
                }
                VornConnection* raw = nullptr;
                VornError taken{};
                if (vorn_operation_take(acquire, &raw, &taken) != 0) {
                    ADD_FAILURE() << error_text(taken);
                    vorn_operation_free(acquire);
                    continue;
                }
                vorn_operation_free(acquire);
                Connection connection(raw);
                // Not waited for: the runtime lets go of its waker later.
                auto statement_wakes = std::make_shared<Wakes>();
                constexpr std::string_view kId = "SELECT CONNECTION_ID()";
                VornStatement* statement =
                    vorn_connection_run(connection.get(), reinterpret_cast<const std::uint8_t*>(kId.data()),
                                        kId.size(), nullptr, 0, 0, 1, 0, owning_waker(statement_wakes));
                ASSERT_NE(statement, nullptr);
                std::vector<Row> rows = read_rows(statement, *statement_wakes, SIZE_MAX);
                vorn_statement_free(statement);
                ASSERT_EQ(rows.size(), 1u);
                VornRowView view{};
                vorn_row_view(rows[0].get(), &view);
                // An unsigned integer of 4 or 8 bytes, little-endian.
                ASSERT_GE(view.values[0].length, 4u);
                ASSERT_LE(view.values[0].length, 8u);
                std::uint64_t id = 0;
                for (int b = static_cast<int>(view.values[0].length) - 1; b >= 0; --b)
                    id = (id << 8) | view.data[view.values[0].start + b];
                rows.clear();
                if (auto* kept = static_cast<Kept*>(vorn_connection_host_state(connection.get()))) {
                    EXPECT_EQ(kept->connection_id, id);
                } else {
                    EXPECT_EQ(vorn_connection_set_host_state(connection.get(), new Kept{id}, free_kept), 1);
                    ++kept_set;
                }
                {
                    std::lock_guard lock(held_mutex);
                    EXPECT_TRUE(held.insert(id).second) << "connection " << id << " lent twice";
                }
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
                {
                    std::lock_guard lock(held_mutex);
                    held.erase(id);
                }
                ++served;
                // Given back from this thread: to a waiter or the idle list.
                connection.reset();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_GT(served.load(), 0u);
    EXPECT_GT(gave_up.load(), 0u);

    // Every place comes back idle: nothing was lost to a waiter that had gone.
    VornPoolCounts counts{};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        vorn_pool_counts(pool, &counts);
        if (counts.idle == counts.size) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_LE(counts.size, 2u);
    EXPECT_EQ(counts.idle, counts.size);

    Wakes close_wakes;
    unsigned seen = close_wakes.seen();
    VornOperation* close = vorn_pool_close(pool, close_wakes.waker());
    while (vorn_operation_poll(close) == VORN_PENDING) {
        ASSERT_TRUE(close_wakes.wait_past(seen)) << "the pool did not close";
        seen = close_wakes.seen();
    }
    vorn_operation_free(close);
    vorn_pool_free(pool);
    EXPECT_TRUE(close_wakes.wait_released());
    EXPECT_GT(kept_set.load(), 0u);
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (kept_freed.load() - freed_before < kept_set.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kept_freed.load() - freed_before, kept_set.load());
}

}  // namespace
