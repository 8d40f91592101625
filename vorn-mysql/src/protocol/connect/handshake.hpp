#pragma once
// The server's greeting, the first packet of every connection.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vorn-core/src/error.hpp"
#include "vorn-mysql/src/protocol/auth.hpp"
#include "vorn-mysql/src/protocol/capabilities.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::mysql::protocol::connect {

struct Handshake {
    std::uint8_t protocol_version = 0;
    std::string server_version;
    std::uint32_t connection_id = 0;
    Capabilities server_capabilities;
    std::uint8_t server_default_collation = 0;
    std::uint16_t status = 0;
    std::optional<AuthPlugin> auth_plugin;
    // The nonce: part 1 (8 bytes) followed by part 2.
    std::vector<std::uint8_t> auth_plugin_data;

    static Result<Handshake, core::Error> decode(std::span<const std::uint8_t> payload);
};

// "8.0.36" -> 8, 0, 36; each of the first three dot-separated pieces that is
// missing or not an unsigned 16-bit decimal number gives 0.
std::array<std::uint16_t, 3> parse_server_version(std::string_view text);

}  // namespace vorn::mysql::protocol::connect
