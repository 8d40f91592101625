/*
 * Decodes the server's request to continue the login with another authentication plugin. The
 * plugin name is read first because it decides what may follow: the clear-text plugin needs the
 * caller's permission and may come without data, while in every other case exactly 21 bytes must
 * remain.
 */
#include "vorn-mysql/src/protocol/connect/auth_switch.hpp"

#include <fmt/format.h>

#include "vorn-core/src/io/buf.hpp"

namespace vorn::mysql::protocol::connect {

Result<AuthSwitchRequest, core::Error> AuthSwitchRequest::decode_with(std::span<const std::uint8_t> payload,
                                                                      bool allow_cleartext_plugin) {
    core::io::Buf in(payload);
    VORN_TRY(std::uint8_t header, in.get_u8());
    if (header != 0xFE)
        return fail(core::Error::protocol(fmt::format(
            "expected 0xfe (AUTH_SWITCH) but found 0x{:x} (vorn_mysql::protocol::connect::auth_switch:21)",
            header)));
    VORN_TRY(auto plugin_name, in.get_str_nul());
    AuthSwitchRequest out;
    VORN_TRY(out.plugin, auth_plugin_from_str(plugin_name));
    if (out.plugin == AuthPlugin::MySqlClearPassword) {
        // Refused before any data is looked at, so a server cannot move the client to the
        // clear-text plugin unless the caller allowed it.
        if (!allow_cleartext_plugin)
            return fail(core::Error::protocol(
                "mysql_cleartext_plugin disabled (vorn_mysql::protocol::connect::auth_switch:30)"));
        if (in.remaining() == 0) return out;
    }
    // A clear-text request that does carry data falls through to this check too.
    if (in.remaining() != 21)
        return fail(core::Error::protocol(fmt::format(
            "expected 21 bytes but found {} bytes (vorn_mysql::protocol::connect::auth_switch:46)",
            in.remaining())));
    auto rest = in.rest();
    // Keeps the 20 nonce bytes and drops the 21st.
    out.data.assign(rest.begin(), rest.begin() + 20);
    return out;
}

}  // namespace vorn::mysql::protocol::connect
