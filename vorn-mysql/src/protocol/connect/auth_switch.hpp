#pragma once
// The server's request to switch authentication plugins, and the answer.

#include <cstdint>
#include <span>
#include <vector>

#include "vorn-core/src/error.hpp"
#include "vorn-mysql/src/protocol/auth.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::mysql::protocol::connect {

struct AuthSwitchRequest {
    AuthPlugin plugin = AuthPlugin::MySqlNativePassword;
    // The new nonce (20 bytes), or empty for the clear-text plugin.
    std::vector<std::uint8_t> data;

    static Result<AuthSwitchRequest, core::Error> decode_with(std::span<const std::uint8_t> payload,
                                                              bool allow_cleartext_plugin);
};

}  // namespace vorn::mysql::protocol::connect
