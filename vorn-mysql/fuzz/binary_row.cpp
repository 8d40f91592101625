// Any payload frames as a binary row of 0 to 15 columns (the first two bytes
// pick the count and the column types) whose values lie inside the payload,
// or fails cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vorn-mysql/src/protocol/statement/row.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static constexpr vorn::mysql::protocol::text::ColumnType kTypes[] = {
        vorn::mysql::protocol::text::ColumnType::Tiny,   vorn::mysql::protocol::text::ColumnType::Short,
        vorn::mysql::protocol::text::ColumnType::Long,   vorn::mysql::protocol::text::ColumnType::LongLong,
        vorn::mysql::protocol::text::ColumnType::Double, vorn::mysql::protocol::text::ColumnType::Datetime,
        vorn::mysql::protocol::text::ColumnType::Time,   vorn::mysql::protocol::text::ColumnType::VarString,
    };
    std::vector<vorn::mysql::MySqlColumn> columns(data[0] % 16);
    for (std::size_t i = 0; i < columns.size(); ++i)
        columns[i].type_info.type = kTypes[(data[1] + i * 3) % 8];
    std::vector<std::uint8_t> payload(data + 2, data + size);
    auto values = vorn::mysql::protocol::statement::decode_binary_row_values(payload, columns);
    if (!values) return 0;
    if (values->size() != columns.size()) std::abort();
    for (const auto& value : *values) {
        if (value && (value->start > payload.size() || value->length > payload.size() - value->start))
            std::abort();
    }
    return 0;
}
