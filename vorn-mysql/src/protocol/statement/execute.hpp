#pragma once
// COM_STMT_EXECUTE: runs a prepared statement with its parameter block.

#include <cstdint>
#include <span>
#include <vector>

namespace vorn::mysql::protocol::statement {

struct Execute {
    std::uint32_t statement = 0;
    // The NULL bitmap, the new-parameters-bound flag, the parameter types and
    // the values, as the runtime crate's arguments write them; empty without
    // parameters.
    std::span<const std::uint8_t> params;

    // 0x17, the statement id (4 bytes), the cursor flags (0: no cursor), the
    // iteration count (4 bytes, always 1), then the parameter block.
    void encode(std::vector<std::uint8_t>& out) const;
};

}  // namespace vorn::mysql::protocol::statement
