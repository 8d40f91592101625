#pragma once
// The ERR packet: the server reports an error.

#include <cstdint>
#include <optional>
#include <string>

#include "vorn-core/src/io/buf.hpp"
#include "vorn-mysql/src/error.hpp"
#include "vorn-mysql/src/protocol/capabilities.hpp"

namespace vorn::mysql::protocol::response {

struct ErrPacket {
    std::uint16_t error_code = 0;
    // Five characters, present when PROTOCOL_41 was negotiated and the packet
    // carries the '#' marker.
    std::optional<std::string> sql_state;
    std::string error_message;

    // Header 0xFF, the error code, the optional '#' marker and SQL state, and
    // the rest of the payload as the message (both must be UTF-8).
    static Result<ErrPacket, core::Error> decode(core::io::Bytes payload, Capabilities capabilities);

    // The error as the server's database error.
    MySqlDatabaseError into_database_error() &&;
};

}  // namespace vorn::mysql::protocol::response
