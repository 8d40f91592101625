/*
 * Appends the close command: its command byte, then the statement id in little-endian order.
 */
#include "vorn-mysql/src/protocol/statement/stmt_close.hpp"

#include "vorn-core/src/io/buf.hpp"

namespace vorn::mysql::protocol::statement {

void StmtClose::encode(std::vector<std::uint8_t>& out) const {
    out.push_back(0x19);
    core::io::put_u32_le(out, statement);
}

}  // namespace vorn::mysql::protocol::statement
