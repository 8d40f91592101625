#pragma once
// COM_PING: asks the server whether the connection is alive; it answers OK.

#include <cstdint>
#include <vector>

namespace vorn::mysql::protocol::text {

struct Ping {
    // The single byte 0x0E.
    void encode(std::vector<std::uint8_t>& out) const;
};

}  // namespace vorn::mysql::protocol::text
