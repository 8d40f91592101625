/*
 * Runs nested transactions by sending BEGIN, savepoint, commit and rollback statements over one
 * connection. The free functions choose the statement from the connection's transaction_depth and
 * change that count once the statement has succeeded, or, in start_rollback, once it is queued.
 * The Transaction guard calls them and tracks in open_ whether its level still needs ending.
 * Levels must end innermost first, because each function acts on the current depth and not on a
 * particular guard.
 */
#include "vorn-mysql/src/transaction.hpp"

#include <fmt/format.h>

#include "vorn-mysql/src/protocol/text/query.hpp"

namespace vorn::mysql {

using core::Error;
using protocol::response::Status;

std::string savepoint_name(std::size_t depth) {
    return fmt::format("_vorn_savepoint_{}", depth);
}

namespace {

// The statement that ends the innermost level of `depth` (>= 1) levels.
std::string rollback_statement(std::size_t depth) {
    if (depth == 1) return "ROLLBACK";
    // Depth counts BEGIN as well, so a level's savepoint number is one less: at depth 3 the
    // innermost level is _vorn_savepoint_2.
    return "ROLLBACK TO SAVEPOINT " + savepoint_name(depth - 1);
}

}  // namespace

asio::awaitable<Result<void, Error>> begin_transaction(MySqlConnection& connection) {
    std::size_t depth = connection.transaction_depth;
    if (depth == 0) {
        // A loss recorded for an earlier transaction must not make this one's commit fail.
        connection.stream.transaction_lost.reset();
        VORN_CO_CHECK(co_await connection.execute("BEGIN"));
        if (!connection.status.contains(Status::SERVER_STATUS_IN_TRANS))
            co_return fail(Error(Error::BeginFailed{}));
    } else {
        // Named after the depth before it is raised, so the first nested level, begun at depth 1,
        // gets _vorn_savepoint_1.
        std::string sql = "SAVEPOINT " + savepoint_name(depth);
        VORN_CO_CHECK(co_await connection.execute(sql));
    }
    // Raised only after the statement succeeded, so an error leaves the count as it was.
    connection.transaction_depth = depth + 1;
    co_return Result<void, Error>{};
}

asio::awaitable<Result<void, Error>> commit_transaction(MySqlConnection& connection) {
    std::size_t depth = connection.transaction_depth;
    if (depth == 0) co_return Result<void, Error>{};
    if (depth == 1 && connection.stream.transaction_lost) {
        // The server already rolled everything back; a COMMIT would succeed
        // and commit nothing. Bring the session to a known state and report
        // why the work is gone.
        MySqlDatabaseError lost = std::move(*connection.stream.transaction_lost);
        // Moving the error out leaves the optional engaged, so it still has to be reset.
        connection.stream.transaction_lost.reset();
        VORN_CO_CHECK(co_await connection.execute("ROLLBACK"));
        // Transaction::commit answers this error with end(false); depth 0 makes the start_rollback
        // it calls return without queuing a second rollback.
        connection.transaction_depth = 0;
        co_return fail(Error(std::move(lost)));
    }
    // Depth 2 releases _vorn_savepoint_1, the savepoint opened at depth 1.
    std::string sql = depth == 1 ? std::string("COMMIT") : "RELEASE SAVEPOINT " + savepoint_name(depth - 1);
    VORN_CO_CHECK(co_await connection.execute(sql));
    connection.transaction_depth = depth - 1;
    co_return Result<void, Error>{};
}

asio::awaitable<Result<void, Error>> rollback_transaction(MySqlConnection& connection) {
    std::size_t depth = connection.transaction_depth;
    if (depth == 0) co_return Result<void, Error>{};
    std::string sql = rollback_statement(depth);
    VORN_CO_CHECK(co_await connection.execute(sql));
    // Only a full rollback clears the recorded loss; after a rollback to a savepoint the outermost
    // commit must still see it.
    if (depth == 1) connection.stream.transaction_lost.reset();
    connection.transaction_depth = depth - 1;
    co_return Result<void, Error>{};
}

void start_rollback(MySqlConnection& connection) {
    std::size_t depth = connection.transaction_depth;
    // A broken connection is never used again; nothing is left to roll back.
    if (depth == 0 || connection.is_broken()) return;
    connection::MySqlStream& stream = connection.stream;
    std::string sql = rollback_statement(depth);
    // Each MySQL command starts a new packet sequence at 0.
    stream.sequence_id = 0;
    auto written = stream.write_packet(
        [&](std::vector<std::uint8_t>& out, auto) { protocol::text::Query{sql}.encode(out); });
    // Encoding a query cannot fail; should it ever, the level stays counted
    // and the pool's clean-up rolls the whole transaction back.
    if (!written) return;
    // Recorded only once the packet is written; otherwise the next operation would wait for a
    // reply to a command that was not queued.
    stream.waiting.push_back(connection::Waiting::ResultHeader);
    if (depth == 1) stream.transaction_lost.reset();
    connection.transaction_depth = depth - 1;
}

asio::awaitable<Result<Transaction, Error>> Transaction::begin(MySqlConnection& connection) {
    VORN_CO_CHECK(co_await begin_transaction(connection));
    co_return Transaction(Holder(&connection));
}

asio::awaitable<Result<Transaction, Error>> Transaction::begin(pool::PoolConnection connection) {
    VORN_CO_CHECK(co_await begin_transaction(*connection));
    co_return Transaction(Holder(std::move(connection)));
}

asio::awaitable<Result<Transaction, Error>> Transaction::begin(const pool::MySqlPool& pool) {
    VORN_CO_TRY(auto connection, co_await pool.acquire());
    co_return co_await begin(std::move(connection));
}

// The source is marked closed, so its destructor does not roll back the level that now belongs to
// this guard.
Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::move(other.connection_)), open_(std::exchange(other.open_, false)) {}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
    if (this != &other) {
        // Must come before connection_ is replaced, since the rollback of the old level goes to
        // the old connection.
        end(false);
        connection_ = std::move(other.connection_);
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

Transaction::~Transaction() {
    // Runs before the members are destroyed, so the rollback is queued while a pooled connection
    // is still held.
    end(false);
}

void Transaction::end(bool finished) {
    if (!open_) return;
    // Cleared first, so a later end, such as the destructor's after a commit, does nothing.
    open_ = false;
    if (!finished) start_rollback(connection());
}

MySqlConnection& Transaction::connection() {
    if (auto* borrowed = std::get_if<MySqlConnection*>(&connection_)) return **borrowed;
    return *std::get<pool::PoolConnection>(connection_);
}

asio::awaitable<Result<Transaction, Error>> Transaction::begin() {
    // connection() yields a plain reference, which selects the borrowing overload even when this
    // guard owns a pooled connection.
    return begin(connection());
}

asio::awaitable<Result<void, Error>> Transaction::commit() {
    if (!open_) co_return Result<void, Error>{};
    auto done = co_await commit_transaction(connection());
    end(done.has_value());
    co_return done;
}

asio::awaitable<Result<void, Error>> Transaction::rollback() {
    if (!open_) co_return Result<void, Error>{};
    auto done = co_await rollback_transaction(connection());
    // If the rollback failed, end queues it again through start_rollback, unless the connection is
    // broken.
    end(done.has_value());
    co_return done;
}

}  // namespace vorn::mysql
