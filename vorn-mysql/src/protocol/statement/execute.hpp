#pragma once
// COM_STMT_EXECUTE: runs a prepared statement with its parameter block.

#include <cstddef>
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
    // How many parameters `params` holds.
    std::size_t count = 0;
    // Whether the server has the block's types already (sent with the
    // statement's last execution): then the flag is 0 and they are left out.
    // Only for a block whose types `parameter_types` finds.
    bool types_bound = false;

    // 0x17, the statement id (4 bytes), the cursor flags (0: no cursor), the
    // iteration count (4 bytes, always 1), then the parameter block.
    void encode(std::vector<std::uint8_t>& out) const;
};

// The two bytes of type per parameter (code, then 0x80 when unsigned) of a
// parameter block of `count` parameters whose new-parameters-bound flag is
// 1; empty when it has none or is shorter than its types.
std::span<const std::uint8_t> parameter_types(std::span<const std::uint8_t> params, std::size_t count);

}  // namespace vorn::mysql::protocol::statement
