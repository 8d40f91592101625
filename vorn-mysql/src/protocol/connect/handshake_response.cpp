/*
 * Encodes the client's login message and the shorter TLS request, which share one fixed prefix.
 * The capability set written in that prefix also selects the layout of the fields after it, so
 * flags and fields must agree for the server to parse the message.
 */
#include "vorn-mysql/src/protocol/connect/handshake_response.hpp"

#include <fmt/format.h>

#include "vorn-core/src/io/buf.hpp"
#include "vorn-mysql/src/io/buf_mut.hpp"

namespace vorn::mysql::protocol::connect {

using core::io::put_str_nul;
using core::io::put_u32_le;

// The sizes add up to 4 + 4 + 1 + 19 + 4 = 32 bytes. The last four carry the upper capability
// bits, or zero when MYSQL is set.
void put_login_prefix(std::vector<std::uint8_t>& out, Capabilities capabilities,
                      std::uint32_t max_packet_size, std::uint8_t collation) {
    put_u32_le(out, static_cast<std::uint32_t>(capabilities.bits));
    put_u32_le(out, max_packet_size);
    out.push_back(collation);
    out.insert(out.end(), 19, 0);
    put_u32_le(out, capabilities.contains(Capabilities::MYSQL)
                        ? 0
                        : static_cast<std::uint32_t>(capabilities.bits >> 32));
}

Result<void, core::Error> HandshakeResponse::encode_with(std::vector<std::uint8_t>& out,
                                                         Capabilities capabilities) const {
    // Must come before the prefix is written: the flag would otherwise announce a plugin name that
    // is not there. It also guards the dereference of auth_plugin at the end. Only the local copy
    // of the set changes.
    if (!auth_plugin) capabilities.remove(Capabilities::PLUGIN_AUTH);
    put_login_prefix(out, capabilities, max_packet_size, collation);
    put_str_nul(out, username);

    static const std::vector<std::uint8_t> empty;
    const std::vector<std::uint8_t>& response = auth_response ? *auth_response : empty;
    if (capabilities.contains(Capabilities::PLUGIN_AUTH_LENENC_DATA)) {
        io::put_uint_lenenc(out, response.size());
        out.insert(out.end(), response.begin(), response.end());
    } else if (capabilities.contains(Capabilities::SECURE_CONNECTION)) {
        // One byte can hold a length up to 255, so 256 fails. By then the prefix and user name are
        // already in `out`, so the caller must discard the buffer's new bytes.
        if (response.size() > 0xFF)
            return fail(core::Error::protocol(fmt::format(
                "auth_response.len() too long: {} (vorn_mysql::protocol::connect::handshake_response:56)",
                response.size())));
        out.push_back(static_cast<std::uint8_t>(response.size()));
        out.insert(out.end(), response.begin(), response.end());
    } else {
        out.push_back(0);
    }

    // The flag alone decides whether this field exists: without a database an empty name is
    // written, so that the plugin name after it is not taken for the database.
    if (capabilities.contains(Capabilities::CONNECT_WITH_DB))
        put_str_nul(out, database ? std::string_view(*database) : std::string_view());
    if (capabilities.contains(Capabilities::PLUGIN_AUTH)) put_str_nul(out, name(*auth_plugin));
    return {};
}

void SslRequest::encode_with(std::vector<std::uint8_t>& out, Capabilities capabilities) const {
    put_login_prefix(out, capabilities, max_packet_size, collation);
}

}  // namespace vorn::mysql::protocol::connect
