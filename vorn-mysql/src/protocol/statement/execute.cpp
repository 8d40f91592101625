#include "vorn-mysql/src/protocol/statement/execute.hpp"

#include "vorn-core/src/io/buf.hpp"

namespace vorn::mysql::protocol::statement {

void Execute::encode(std::vector<std::uint8_t>& out) const {
    out.push_back(0x17);
    core::io::put_u32_le(out, statement);
    out.push_back(0x00);
    core::io::put_u32_le(out, 1);
    out.insert(out.end(), params.begin(), params.end());
}

}  // namespace vorn::mysql::protocol::statement
