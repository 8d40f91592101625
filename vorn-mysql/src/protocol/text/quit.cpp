/*
 * Appends the one-byte quit payload after whatever the buffer already holds.
 */
#include "vorn-mysql/src/protocol/text/quit.hpp"

namespace vorn::mysql::protocol::text {

void Quit::encode(std::vector<std::uint8_t>& out) const {
    out.push_back(0x01);
}

}  // namespace vorn::mysql::protocol::text
