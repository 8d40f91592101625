#pragma once
// A row of a binary-protocol result set (the rows of an executed prepared
// statement): a 0x00 header, the NULL bitmap (offset by two bits), then each
// non-NULL value in the layout of its column type.

#include <optional>
#include <span>
#include <vector>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/result.hpp"
#include "vorn-mysql/src/column.hpp"
#include "vorn-mysql/src/protocol/row.hpp"

namespace vorn::mysql::protocol::statement {

// The value ranges of one row, one per column, measured from the start of the
// payload: fixed-width values without a prefix, date and time values after
// their length byte, every other type after its length-encoded length. The
// payload must end with the last value.
Result<std::vector<std::optional<ValueRange>>, core::Error> decode_binary_row_values(
    core::io::Bytes payload, std::span<const MySqlColumn> columns);
// The same into `values` (cleared first), whose storage is reused row after row.
Result<void, core::Error> decode_binary_row_values(core::io::Bytes payload,
                                                   std::span<const MySqlColumn> columns,
                                                   std::vector<std::optional<ValueRange>>& values);

}  // namespace vorn::mysql::protocol::statement
