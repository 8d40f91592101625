/*
 * Decodes the reply that carries a new statement's id and its column and parameter counts.
 */
#include "vorn-mysql/src/protocol/statement/prepare_ok.hpp"

#include <fmt/format.h>

namespace vorn::mysql::protocol::statement {

Result<PrepareOk, core::Error> PrepareOk::decode(core::io::Bytes payload) {
    // Checked up front, so a short payload is reported with its full size and not as a failed
    // field read.
    if (payload.size() < 12) {
        return fail(core::Error::protocol(fmt::format(
            "PrepareOk expected 12 bytes but got {} bytes (vorn_mysql::protocol::statement::prepare_ok:23)",
            payload.size())));
    }
    // The fields add up to 1 + 4 + 2 + 2 + 1 + 2 = 12 bytes, so the reads below fit exactly.
    core::io::Buf buf(payload.first(12));
    VORN_TRY(auto status, buf.get_u8());
    if (status != 0x00) {
        return fail(core::Error::protocol(fmt::format(
            "expected 0x00 (COM_STMT_PREPARE_OK) but found 0x{:02x} (vorn_mysql::protocol::statement::prepare_ok:28)",
            status)));
    }
    PrepareOk ok;
    VORN_TRY(ok.statement_id, buf.get_u32_le());
    VORN_TRY(ok.columns, buf.get_u16_le());
    VORN_TRY(ok.params, buf.get_u16_le());
    VORN_CHECK(buf.advance(1));
    VORN_TRY(ok.warnings, buf.get_u16_le());
    return ok;
}

}  // namespace vorn::mysql::protocol::statement
