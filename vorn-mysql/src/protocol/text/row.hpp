#pragma once
// A row of a text-protocol result set: per column, 0xFB for NULL or a
// length-encoded string.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vorn-mysql/src/column.hpp"
#include "vorn-mysql/src/protocol/row.hpp"

namespace vorn::mysql::protocol::text {

// The value ranges of one row, one per column, measured from the start of the
// payload. Bytes after the last value are ignored.
Result<std::vector<std::optional<ValueRange>>, core::Error> decode_text_row_values(
    core::io::Bytes payload, std::span<const MySqlColumn> columns);
// The same into `values` (cleared first), whose storage is reused row after row.
Result<void, core::Error> decode_text_row_values(core::io::Bytes payload,
                                                 std::span<const MySqlColumn> columns,
                                                 std::vector<std::optional<ValueRange>>& values);

// The row over a shared payload.
Result<Row, core::Error> decode_text_row(std::shared_ptr<const std::vector<std::uint8_t>> payload,
                                         std::span<const MySqlColumn> columns);

}  // namespace vorn::mysql::protocol::text
