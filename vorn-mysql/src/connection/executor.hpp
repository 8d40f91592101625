#pragma once
// The statement layer of a MySQL connection: preparing a statement to
// describe it, and running plain SQL text as a stream of results (one
// `MySqlQueryResult` per completed statement, one `MySqlRow` per row).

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
#include "vorn-mysql/src/connection/stream.hpp"
#include "vorn-mysql/src/protocol/response/status.hpp"
#include "vorn-mysql/src/protocol/row.hpp"
#include "vorn-mysql/src/query_result.hpp"

namespace vorn::mysql::connection {

using mysql::MySqlQueryResult;

using ColumnList = std::shared_ptr<const std::vector<MySqlColumn>>;
using ColumnNames = std::shared_ptr<const std::unordered_map<std::string, std::size_t>>;

struct MySqlStatementMetadata {
    ColumnList columns;
    ColumnNames column_names;
    std::size_t parameters = 0;
};

// One text row with the columns of its result set.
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

// The results of one text query, produced as the consumer pulls them. Dropping
// the stream early leaves the rest of the response owed; the connection's next
// operation reads and discards it.
class ResultStream {
public:
    ResultStream(MySqlConnection& connection, std::string sql);
    ResultStream(ResultStream&&) noexcept;
    ResultStream& operator=(ResultStream&&) noexcept;
    ~ResultStream();

    // The next item, nothing at the end, or the error that ends the stream.
    asio::awaitable<Result<std::optional<ResultItem>, core::Error>> next();

private:
    struct State;
    std::unique_ptr<State> state_;
};

class MySqlConnection {
public:
    MySqlConnection(MySqlStream stream, std::size_t statement_cache_capacity, core::LogSettings log_settings);

    asio::awaitable<Result<std::pair<std::uint32_t, MySqlStatementMetadata>, core::Error>> prepare_statement(
        std::string_view sql);
    // Prepares the statement, closes it at once, and describes it.
    asio::awaitable<Result<MySqlDescribe, core::Error>> describe(std::string_view sql);
    // Waits until the connection is ready, then hands back the result stream.
    asio::awaitable<Result<ResultStream, core::Error>> fetch_many(std::string_view sql);
    // Every result of the text, summed (rows are read and dropped).
    asio::awaitable<Result<MySqlQueryResult, core::Error>> execute(std::string_view sql);

    // Whether an I/O or protocol error has left the connection unusable (its
    // socket is closed; every operation fails at once). A pool discards such
    // a connection; a server error leaves a connection usable.
    bool is_broken() const { return stream.broken(); }

    MySqlStream stream;
    std::size_t transaction_depth = 0;
    protocol::response::Status status;
    std::size_t statement_cache_capacity = 100;
    core::LogSettings log_settings;

private:
    friend class ResultStream;
    // Reads `count` column definitions and the optional EOF packet.
    asio::awaitable<Result<std::pair<ColumnList, ColumnNames>, core::Error>> recv_result_metadata(
        std::size_t count);
};

}  // namespace vorn::mysql::connection
