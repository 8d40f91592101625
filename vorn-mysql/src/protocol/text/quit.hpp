#pragma once
// COM_QUIT: tells the server the client is leaving; the server closes the
// connection without a reply.

#include <cstdint>
#include <vector>

namespace vorn::mysql::protocol::text {

struct Quit {
    // The single byte 0x01.
    void encode(std::vector<std::uint8_t>& out) const;
};

}  // namespace vorn::mysql::protocol::text
