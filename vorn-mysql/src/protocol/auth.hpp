#pragma once
// The authentication plugins this client speaks, by their wire names.

#include <cstdint>
#include <string_view>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::mysql::protocol {

enum class AuthPlugin : std::uint8_t {
    MySqlNativePassword,  // "mysql_native_password"
    CachingSha2Password,  // "caching_sha2_password"
    Sha256Password,       // "sha256_password"
    MySqlClearPassword,   // "mysql_clear_password"
};

std::string_view name(AuthPlugin plugin);

// Exactly one of the four wire names (case-sensitive), else the protocol
// error "unknown authentication plugin: {name}".
Result<AuthPlugin, core::Error> auth_plugin_from_str(std::string_view text);

}  // namespace vorn::mysql::protocol
