/*
 * Reads the packet that ends column definitions or rows, and gives callers one EofPacket whichever
 * form the server used. The negotiated capabilities, not the payload, choose the form.
 */
#include "vorn-mysql/src/protocol/response/eof.hpp"

#include <fmt/format.h>

#include "vorn-mysql/src/protocol/response/ok.hpp"

namespace vorn::mysql::protocol::response {

Result<EofPacket, core::Error> EofPacket::decode(core::io::Bytes payload) {
    core::io::Buf buf(payload);
    VORN_TRY(auto header, buf.get_u8());
    if (header != 0xFE) {
        return fail(core::Error::protocol(fmt::format(
            "expected 0xfe (EOF_Packet) but found 0x{:x} (vorn_mysql::protocol::response::eof:25)", header)));
    }
    EofPacket eof;
    // Both numbers are little-endian: FE 02 00 22 00 gives 2 warnings and status 0x0022. Bytes
    // after them are ignored.
    VORN_TRY(eof.warnings, buf.get_u16_le());
    VORN_TRY(auto status, buf.get_u16_le());
    eof.status = Status::from_bits_truncate(status);
    return eof;
}

Result<EofPacket, core::Error> EofPacket::from_end_of_rows(core::io::Bytes payload,
                                                           Capabilities capabilities) {
    if (!capabilities.contains(Capabilities::DEPRECATE_EOF)) return decode(payload);
    VORN_TRY(auto ok, OkPacket::decode(payload));
    return EofPacket{ok.warnings, ok.status};
}

}  // namespace vorn::mysql::protocol::response
