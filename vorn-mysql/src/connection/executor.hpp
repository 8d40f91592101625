#pragma once
// The statement layer of a MySQL connection: preparing a statement to
// describe it, and running SQL as a stream of results (one
// `MySqlQueryResult` per completed statement, one `MySqlRow` per row): plain
// SQL text in the text protocol, or a prepared statement (through the
// connection's statement cache) executed with its arguments in the binary
// protocol.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/logger.hpp"
#include "vorn-core/src/result.hpp"
#include "vorn-mysql/src/column.hpp"
#include "vorn-mysql/src/connection/statement.hpp"
#include "vorn-mysql/src/connection/statement_cache.hpp"
#include "vorn-mysql/src/connection/stream.hpp"
#include "vorn-mysql/src/protocol/response/result_header.hpp"
#include "vorn-mysql/src/protocol/response/status.hpp"
#include "vorn-mysql/src/protocol/row.hpp"
#include "vorn-mysql/src/protocol/statement/prepare_ok.hpp"
#include "vorn-mysql/src/query_result.hpp"

namespace vorn::mysql::connection {

using mysql::MySqlQueryResult;

// One row with the columns of its result set: text values, or binary-protocol
// values for a prepared statement's rows.
struct MySqlRow {
    protocol::Row row;
    ColumnList columns;
    ColumnNames column_names;

    std::size_t len() const { return row.len(); }
    // The bytes of column `index` (< len()) as text; absent for NULL.
    std::optional<std::string_view> text(std::size_t index) const {
        auto bytes = row.get(index);
        if (!bytes) return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
};

using ResultItem = std::variant<MySqlQueryResult, MySqlRow>;

class MySqlConnection;

// The parameter block of COM_STMT_EXECUTE (NULL bitmap, bound flag, types,
// values: what the runtime crate's arguments write) and how many arguments it
// holds.
struct PreparedArguments {
    std::vector<std::uint8_t> block;
    std::size_t count = 0;
};

// The results of one statement, produced as the consumer pulls them; the
// command is sent at the first pull. Dropping the stream early leaves the rest
// of the response owed; the connection's next operation reads and discards
// it. A stream dropped before its first pull sent nothing and owes nothing.
class ResultStream {
public:
    // Plain SQL text without `arguments`; a prepared statement with them.
    ResultStream(MySqlConnection& connection, std::string sql,
                 std::optional<PreparedArguments> arguments = std::nullopt);
    ResultStream(ResultStream&&) noexcept;
    ResultStream& operator=(ResultStream&&) noexcept;
    ~ResultStream();

    // The next item, nothing at the end, or the error that ends the stream.
    asio::awaitable<Result<std::optional<ResultItem>, core::Error>> next();
    // The next row of the current result set when it can be had without I/O
    // (received in full already) and decodes: its payload in place (valid
    // until the next call on the stream) with its value ranges in `values`.
    // Nothing otherwise, with nothing consumed: `next` then reads the packet
    // and reports whatever it holds (an end of rows, an error).
    std::optional<core::io::Bytes> next_buffered_row(
        std::vector<std::optional<protocol::ValueRange>>& values);
    // At the header of a result set, when it and its column definitions
    // were received in full already: takes them (no I/O, no copy) and moves
    // to the rows, so that `next_buffered_row` takes the first one in place.
    // Nothing, with nothing consumed, otherwise; a failure ends the stream.
    std::optional<Result<void, core::Error>> next_buffered_header();
    // The next item when all of it was received already (for a result set,
    // its header and every column definition): no I/O. Nothing, with nothing
    // consumed, when it needs I/O; `next` then reads it.
    std::optional<Result<std::optional<ResultItem>, core::Error>> next_buffered();
    // The columns of the current result set.
    const ColumnList& columns() const;
    // Whether the stream has ended (its last item was handed out).
    bool is_done() const;

private:
    friend class MySqlConnection;
    struct State;
    std::unique_ptr<State> state_;
};

class MySqlConnection {
public:
    MySqlConnection(MySqlStream stream, std::size_t statement_cache_capacity, core::LogSettings log_settings);
    MySqlConnection(MySqlConnection&&) = default;
    MySqlConnection& operator=(MySqlConnection&&) = default;
    // Sends COM_QUIT, unless close() did or waiting would be needed.
    ~MySqlConnection();

    // With `definitions`, the column definitions as received go there too.
    asio::awaitable<Result<std::pair<std::uint32_t, MySqlStatementMetadata>, core::Error>> prepare_statement(
        std::string_view sql, std::optional<ResultMetadata>* definitions = nullptr);
    // Prepares the statement, describes it, and closes it (the close is sent
    // with the next command: the server does not answer it).
    asio::awaitable<Result<MySqlDescribe, core::Error>> describe(std::string_view sql);
    // Waits until the connection is ready, then hands back the result stream
    // (which sends the statement when first pulled).
    asio::awaitable<Result<ResultStream, core::Error>> fetch_many(std::string_view sql);
    // The same for a prepared statement (through the statement cache) executed
    // with its arguments in the binary protocol.
    asio::awaitable<Result<ResultStream, core::Error>> fetch_prepared(std::string_view sql,
                                                                      PreparedArguments arguments);
    // `fetch_prepared` without waiting, for a caller off the connection's
    // executor that holds the connection alone: when nothing is owed and the
    // statement is in the cache with as many parameters as `arguments` has,
    // its COM_STMT_EXECUTE is framed and written as far as the socket takes
    // it at once (the stream sends the rest before it reads); `sql` and
    // `arguments` are moved into the stream. Nothing, with nothing changed
    // and both left alone, otherwise.
    std::optional<ResultStream> start_prepared_now(std::string& sql, PreparedArguments& arguments);
    // Every result of the text, summed (rows are read and dropped).
    asio::awaitable<Result<MySqlQueryResult, core::Error>> execute(std::string_view sql);
    // COM_PING, after what the server still owes.
    asio::awaitable<Result<void, core::Error>> ping();
    // COM_QUIT after what the server still owes, then closes the socket's
    // write side. The connection is unusable afterwards.
    asio::awaitable<Result<void, core::Error>> close();

    // Whether an I/O or protocol error has left the connection unusable (its
    // socket is closed; every operation fails at once). A pool discards such
    // a connection; a server error leaves a connection usable.
    bool is_broken() const { return stream.broken(); }

    MySqlStream stream;
    std::size_t transaction_depth = 0;
    protocol::response::Status status;
    std::size_t statement_cache_capacity = 100;
    core::LogSettings log_settings;
    StatementCache statements;

private:
    friend class ResultStream;
    // Both of them: waits until the connection is ready, then hands back
    // the stream.
    asio::awaitable<Result<ResultStream, core::Error>> start_results(
        std::string sql, std::optional<PreparedArguments> arguments);
    // Sends COM_STMT_PREPARE, reads the answer's first packet and skips the
    // parameter definitions; the column definitions are the caller's to read.
    asio::awaitable<Result<protocol::statement::PrepareOk, core::Error>> send_prepare(std::string_view sql);

    bool quit_sent_ = false;
    // Reads `count` column definitions and the optional EOF packet. With
    // `last`, the columns in it are reused when the definitions are the same
    // bytes, and it keeps the new ones when they are not.
    asio::awaitable<Result<std::pair<ColumnList, ColumnNames>, core::Error>> recv_result_metadata(
        std::size_t count, std::optional<ResultMetadata>* last = nullptr);
    // The same without I/O, when the result-set `header` (still received,
    // not consumed; `decoded` is what it says), the definitions and the EOF
    // packet are all there in full: all consumed then. Nothing, with nothing
    // consumed, otherwise.
    std::optional<Result<std::pair<ColumnList, ColumnNames>, core::Error>> buffered_result_metadata(
        core::io::Bytes header, protocol::response::ResultHeader decoded,
        std::optional<ResultMetadata>* last);
    // The columns of a result set of `count` columns whose definitions the
    // server left out: the ones in `last`, which it sent last for the
    // statement. Without them (or with another count) the server is out of
    // step: a protocol error that breaks the stream.
    Result<std::pair<ColumnList, ColumnNames>, core::Error> known_result_metadata(
        std::size_t count, std::optional<ResultMetadata>* last);
    // The columns of the definitions as kept (each after its 4-byte length).
    Result<std::pair<ColumnList, ColumnNames>, core::Error> decode_result_metadata(
        std::vector<std::uint8_t> definitions, std::size_t count, std::optional<ResultMetadata>* last);
};

}  // namespace vorn::mysql::connection
