#pragma once
// The prepared statements of one connection, by SQL text, least recently used
// first out. A statement pushed out must be closed on the server by the
// caller (COM_STMT_CLOSE).

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorn-mysql/src/connection/statement.hpp"

namespace vorn::mysql::connection {

// The column definitions of a statement's last result set (or, before its
// first, of its prepare), as received, and what they decoded to: an execution
// that receives the same bytes reuses the columns instead of decoding them
// again, and one whose definitions the server leaves out (it sent these last)
// has its rows decoded with them.
struct ResultMetadata {
    std::vector<std::uint8_t> definitions;
    ColumnList columns;
    ColumnNames column_names;
};

struct CachedStatement {
    std::uint32_t id = 0;
    MySqlStatementMetadata metadata;
    std::optional<ResultMetadata> last_result;
    // The parameter types sent with the last execution (two bytes each), which
    // the server keeps for the statement: the next execution leaves them out
    // when they are the same. Empty until the first.
    std::vector<std::uint8_t> bound_types;
};

class StatementCache {
public:
    explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
    StatementCache(StatementCache&&) = default;
    StatementCache& operator=(StatementCache&&) = default;

    // The statement prepared for `sql`, now the most recently used; null when
    // absent. The pointer stays valid until the next insert.
    CachedStatement* get(std::string_view sql);
    // The statement prepared for `sql`, its place in the order unchanged;
    // null when absent. Valid until the next insert.
    CachedStatement* peek(std::string_view sql);
    // Keeps the statement as the most recently used and returns the id of the
    // one pushed out, if the cache was full. With capacity 0 nothing is kept
    // and the statement's own id comes back.
    std::optional<std::uint32_t> insert(std::string sql, CachedStatement statement);
    // Forgets every statement (after the server forgot them, on a reset).
    void clear();

    std::size_t size() const { return order_.size(); }
    std::size_t capacity() const { return capacity_; }

private:
    using Entry = std::pair<std::string, CachedStatement>;
    std::size_t capacity_;
    // Most recently used first.
    std::list<Entry> order_;
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace vorn::mysql::connection
