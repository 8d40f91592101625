/*
 * Turns a column's stored range into a view of the shared payload.
 */
#include "vorn-mysql/src/protocol/row.hpp"

namespace vorn::mysql::protocol {

std::optional<core::io::Bytes> Row::get(std::size_t index) const {
    const auto& range = values[index];
    if (!range) return std::nullopt;
    // The view does not keep storage alive.
    return core::io::Bytes(*storage).subspan(range->start, range->length);
}

}  // namespace vorn::mysql::protocol
