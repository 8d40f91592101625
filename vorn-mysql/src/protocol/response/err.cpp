/*
 * Decodes the server's error packet and turns it into the database error handed to callers.
 */
#include "vorn-mysql/src/protocol/response/err.hpp"

#include <fmt/format.h>

namespace vorn::mysql::protocol::response {

Result<ErrPacket, core::Error> ErrPacket::decode(core::io::Bytes payload, Capabilities capabilities) {
    core::io::Buf buf(payload);
    VORN_TRY(auto header, buf.get_u8());
    if (header != 0xFF) {
        return fail(core::Error::protocol(fmt::format(
            "expected 0xff (ERR_Packet) but found 0x{:x} (vorn_mysql::protocol::response::err:22)", header)));
    }
    ErrPacket err;
    VORN_TRY(err.error_code, buf.get_u16_le());
    // The marker is only peeked at, so a message without one keeps its first character and
    // sql_state stays at its default.
    if (capabilities.contains(Capabilities::PROTOCOL_41) && buf.peek() == std::uint8_t{'#'}) {
        VORN_CHECK(buf.advance(1));
        VORN_TRY(err.sql_state, buf.get_str(5));
    }
    // The message has no terminator and takes all the bytes left.
    VORN_TRY(err.error_message, buf.get_str(buf.remaining()));
    return err;
}

// Moves both strings out, so the packet must not be read afterwards.
MySqlDatabaseError ErrPacket::into_database_error() && {
    return MySqlDatabaseError(error_code, std::move(sql_state), std::move(error_message));
}

}  // namespace vorn::mysql::protocol::response
