#pragma once
// Transactions on one connection. The outermost level is BEGIN ... COMMIT or
// ROLLBACK; each level inside it is a savepoint named after its depth
// (`_vorn_savepoint_1` for the first nested level), released on commit and
// rolled back to on rollback. The connection's `transaction_depth` counts the
// open levels.
//
// `start_rollback` is the non-blocking form used when a transaction guard is
// dropped: it only queues the rollback in the connection's write buffer and
// records the owed response, so the connection's next operation (or the
// pool's clean-up when the connection goes back) sends it and reads the reply
// before doing anything else.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <string>
#include <variant>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/result.hpp"
#include "vorn-mysql/src/connection/executor.hpp"
#include "vorn-mysql/src/pool/mod.hpp"

namespace vorn::mysql {

using connection::MySqlConnection;

// The savepoint of nesting level `depth` (1 for the first level inside BEGIN).
std::string savepoint_name(std::size_t depth);

// Opens one more level. At depth 0 this is BEGIN, and the server must then
// report a transaction in progress (else `Error::BeginFailed`).
asio::awaitable<Result<void, core::Error>> begin_transaction(MySqlConnection& connection);
// Commits the innermost level. At depth 1, when the server rolled the whole
// transaction back on its own (a deadlock), nothing is committed: the
// connection is brought back to depth 0 and the server's error is returned.
asio::awaitable<Result<void, core::Error>> commit_transaction(MySqlConnection& connection);
asio::awaitable<Result<void, core::Error>> rollback_transaction(MySqlConnection& connection);
// Queues the rollback of the innermost level without any I/O (see above).
// Nothing happens at depth 0.
void start_rollback(MySqlConnection& connection);

// A guard over one level of a transaction. Dropping it while it is still open
// rolls the level back with `start_rollback`. A guard made from a pooled
// connection owns it and returns it to the pool when it goes; a nested guard
// borrows the connection of the guard it was begun from, which must outlive it.
class Transaction {
public:
    static asio::awaitable<Result<Transaction, core::Error>> begin(MySqlConnection& connection);
    static asio::awaitable<Result<Transaction, core::Error>> begin(pool::PoolConnection connection);
    // Acquires a connection from the pool and begins on it.
    static asio::awaitable<Result<Transaction, core::Error>> begin(const pool::MySqlPool& pool);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&& other) noexcept;
    ~Transaction();

    // A nested level (a savepoint) on the same connection.
    asio::awaitable<Result<Transaction, core::Error>> begin();
    // Both end the guard, whatever the outcome: a failed commit leaves the
    // level open on the connection, and it is rolled back with
    // `start_rollback`.
    asio::awaitable<Result<void, core::Error>> commit();
    asio::awaitable<Result<void, core::Error>> rollback();

    bool is_open() const { return open_; }
    MySqlConnection& connection();

private:
    using Holder = std::variant<MySqlConnection*, pool::PoolConnection>;
    explicit Transaction(Holder connection) : connection_(std::move(connection)), open_(true) {}
    // Ends the guard; the level is rolled back unless `finished`.
    void end(bool finished);

    Holder connection_;
    bool open_ = false;
};

}  // namespace vorn::mysql
