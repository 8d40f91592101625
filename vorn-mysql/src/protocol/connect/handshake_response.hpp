#pragma once
// The client's login request and its TLS request (the first 32 bytes alone).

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

struct HandshakeResponse {
    std::uint32_t max_packet_size = 1024;
    std::uint8_t collation = 0;
    std::string username;
    std::optional<std::string> database;
    std::optional<AuthPlugin> auth_plugin;
    std::optional<std::vector<std::uint8_t>> auth_response;

    // Appends the message; fails only for an auth response too long for its
    // one-byte length (without PLUGIN_AUTH_LENENC_DATA).
    Result<void, core::Error> encode_with(std::vector<std::uint8_t>& out, Capabilities capabilities) const;
};

struct SslRequest {
    std::uint32_t max_packet_size = 1024;
    std::uint8_t collation = 0;

    void encode_with(std::vector<std::uint8_t>& out, Capabilities capabilities) const;
};

// The 32-byte prefix shared by both messages.
void put_login_prefix(std::vector<std::uint8_t>& out, Capabilities capabilities,
                      std::uint32_t max_packet_size, std::uint8_t collation);

}  // namespace vorn::mysql::protocol::connect
