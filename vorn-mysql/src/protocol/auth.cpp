/*
 * Maps authentication plugins to their wire names and back. The reverse lookup compares the text
 * with what name() returns, so each spelling is kept in one place.
 */
#include "vorn-mysql/src/protocol/auth.hpp"

#include <fmt/format.h>

namespace vorn::mysql::protocol {

std::string_view name(AuthPlugin plugin) {
    switch (plugin) {
        case AuthPlugin::MySqlNativePassword:
            return "mysql_native_password";
        case AuthPlugin::CachingSha2Password:
            return "caching_sha2_password";
        case AuthPlugin::Sha256Password:
            return "sha256_password";
        case AuthPlugin::MySqlClearPassword:
            return "mysql_clear_password";
    }
    // Reached only by a value outside the four enumerators.
    return "mysql_native_password";
}

Result<AuthPlugin, core::Error> auth_plugin_from_str(std::string_view text) {
    // A new plugin must be added to this list as well as to the switch in name(), or its name is
    // refused as unknown.
    for (auto plugin : {AuthPlugin::MySqlNativePassword, AuthPlugin::CachingSha2Password,
                        AuthPlugin::Sha256Password, AuthPlugin::MySqlClearPassword})
        if (name(plugin) == text) return plugin;
    return fail(core::Error::protocol(
        fmt::format("unknown authentication plugin: {} (vorn_mysql::protocol::auth:36)", text)));
}

}  // namespace vorn::mysql::protocol
