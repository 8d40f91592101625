/*
 * Decodes an OK payload by reading its fields in wire order, and the first failed read ends the
 * decode with its error.
 */
#include "vorn-mysql/src/protocol/response/ok.hpp"

#include <fmt/format.h>

#include "vorn-mysql/src/io/buf.hpp"

namespace vorn::mysql::protocol::response {

Result<OkPacket, core::Error> OkPacket::decode(core::io::Bytes payload) {
    core::io::Buf buf(payload);
    VORN_TRY(auto header, buf.get_u8());
    if (header != 0x00 && header != 0xFE) {
        return fail(core::Error::protocol(fmt::format(
            "expected 0x00 or 0xfe (OK_Packet) but found 0x{:02x} (vorn_mysql::protocol::response::ok:21)",
            header)));
    }
    OkPacket ok;
    // The payload 00 01 00 02 00 00 00 gives affected_rows 1, last_insert_id 0, status 0x0002 and
    // warnings 0.
    VORN_TRY(ok.affected_rows, io::get_uint_lenenc(buf));
    VORN_TRY(ok.last_insert_id, io::get_uint_lenenc(buf));
    VORN_TRY(auto status, buf.get_u16_le());
    ok.status = Status::from_bits_truncate(status);
    VORN_TRY(ok.warnings, buf.get_u16_le());
    return ok;
}

}  // namespace vorn::mysql::protocol::response
