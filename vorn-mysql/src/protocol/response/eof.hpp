#pragma once
// The EOF packet: the end of column definitions or rows on servers without
// DEPRECATE_EOF.

#include <cstdint>

#include "vorn-core/src/io/buf.hpp"
#include "vorn-mysql/src/protocol/capabilities.hpp"
#include "vorn-mysql/src/protocol/response/status.hpp"

namespace vorn::mysql::protocol::response {

struct EofPacket {
    std::uint16_t warnings = 0;
    Status status;

    // Header 0xFE, then warnings and status.
    static Result<EofPacket, core::Error> decode(core::io::Bytes payload);

    // An end-of-rows marker: an OK packet when DEPRECATE_EOF was negotiated
    // (its warnings and status are kept), else an EOF packet.
    static Result<EofPacket, core::Error> from_end_of_rows(core::io::Bytes payload,
                                                           Capabilities capabilities);
};

}  // namespace vorn::mysql::protocol::response
