/*
 * Decodes the server's greeting and parses its version text. The fields have no tags, so they must
 * be read in exactly this order, and the capability bits gathered on the way decide which of the
 * later ones are present. The first failed read ends the decoding with its error.
 */
#include "vorn-mysql/src/protocol/connect/handshake.hpp"

#include <algorithm>
#include <charconv>

#include "vorn-core/src/io/buf.hpp"

namespace vorn::mysql::protocol::connect {

Result<Handshake, core::Error> Handshake::decode(std::span<const std::uint8_t> payload) {
    core::io::Buf in(payload);
    Handshake out;
    VORN_TRY(out.protocol_version, in.get_u8());
    VORN_TRY(out.server_version, in.get_str_nul());
    VORN_TRY(out.connection_id, in.get_u32_le());
    VORN_TRY(auto part1, in.get_bytes(8));
    VORN_TRY(auto filler, in.get_u8());
    (void)filler;
    VORN_TRY(std::uint64_t caps, in.get_u16_le());
    VORN_TRY(out.server_default_collation, in.get_u8());
    VORN_TRY(out.status, in.get_u16_le());
    VORN_TRY(std::uint64_t caps_high, in.get_u16_le());
    // The 32 low flags arrive as two 16-bit halves with the collation and status between them.
    caps |= caps_high << 16;

    std::size_t auth_data_len = 0;
    VORN_TRY(std::uint8_t len_byte, in.get_u8());
    // The byte is consumed either way, but counts as a length only with PLUGIN_AUTH.
    if ((caps & Capabilities::PLUGIN_AUTH) != 0) auth_data_len = len_byte;
    VORN_TRY(auto reserved, in.get_bytes(6));
    (void)reserved;
    VORN_TRY(std::uint64_t mariadb_caps, in.get_u32_le());
    // The upper flags count only when the server leaves the MYSQL bit clear.
    if ((caps & Capabilities::MYSQL) == 0) caps |= mariadb_caps << 32;
    out.server_capabilities = Capabilities::from_bits_truncate(caps);

    out.auth_plugin_data.assign(part1.begin(), part1.end());
    if (out.server_capabilities.contains(Capabilities::SECURE_CONNECTION)) {
        // The announced length covers both parts and the terminator, so 21 gives 21 - 9 = 12 bytes
        // here and a nonce of 20. The test against 9 keeps the unsigned subtraction from wrapping,
        // and a length of 0 still reads 12.
        std::size_t len = std::max<std::size_t>(12, auth_data_len > 9 ? auth_data_len - 9 : 0);
        VORN_TRY(auto part2, in.get_bytes(len));
        out.auth_plugin_data.insert(out.auth_plugin_data.end(), part2.begin(), part2.end());
        VORN_TRY(auto terminator, in.get_u8());
        (void)terminator;
    }
    if (out.server_capabilities.contains(Capabilities::PLUGIN_AUTH)) {
        VORN_TRY(auto plugin_name, in.get_str_nul());
        VORN_TRY(out.auth_plugin, auth_plugin_from_str(plugin_name));
    }
    return out;
}

std::array<std::uint16_t, 3> parse_server_version(std::string_view text) {
    std::array<std::uint16_t, 3> version{0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        std::uint16_t value = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // The whole piece must be a number, so "8.0.36-log" gives 8, 0, 0.
        if (ec == std::errc{} && end == piece.data() + piece.size() && !piece.empty()) version[i] = value;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return version;
}

}  // namespace vorn::mysql::protocol::connect
