#pragma once
// What preparing a statement tells about it: its result columns (shared by
// every row read with them) and its parameter count.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vorn-mysql/src/column.hpp"

namespace vorn::mysql::connection {

using ColumnList = std::shared_ptr<const std::vector<MySqlColumn>>;
using ColumnNames = std::shared_ptr<const std::unordered_map<std::string, std::size_t>>;

struct MySqlStatementMetadata {
    ColumnList columns;
    ColumnNames column_names;
    std::size_t parameters = 0;
};

}  // namespace vorn::mysql::connection
