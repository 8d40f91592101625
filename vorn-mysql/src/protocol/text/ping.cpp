/*
 * Appends the one-byte ping payload to the caller's buffer, without packet framing.
 */
#include "vorn-mysql/src/protocol/text/ping.hpp"

namespace vorn::mysql::protocol::text {

void Ping::encode(std::vector<std::uint8_t>& out) const {
    out.push_back(0x0E);
}

}  // namespace vorn::mysql::protocol::text
