/*
 * Reads the packet that opens a result set; the negotiated capabilities decide whether a second
 * field is expected.
 */
#include "vorn-mysql/src/protocol/response/result_header.hpp"

#include <fmt/format.h>

#include <limits>

#include "vorn-mysql/src/io/buf.hpp"

namespace vorn::mysql::protocol::response {

Result<ResultHeader, core::Error> ResultHeader::decode(core::io::Bytes payload, Capabilities capabilities) {
    core::io::Buf buf(payload);
    VORN_TRY(auto count, io::get_uint_lenenc(buf));
    // Can only be true where size_t is narrower than 64 bits; it keeps the cast below from
    // truncating.
    if (count > std::numeric_limits<std::size_t>::max())
        return fail(core::Error::protocol(
            fmt::format("column count overflows usize: {} (vorn_mysql::connection::executor:194)", count)));
    ResultHeader header{static_cast<std::size_t>(count)};
    // Without the capability the byte is not read and definitions_follow keeps its default, true.
    if (capabilities.contains(Capabilities::MARIADB_CLIENT_CACHE_METADATA)) {
        VORN_TRY(auto follow, buf.get_u8());
        if (follow > 1)
            return fail(core::Error::protocol(fmt::format(
                "result set header says 0x{:02x} for whether column definitions follow", follow)));
        header.definitions_follow = follow == 1;
    }
    return header;
}

}  // namespace vorn::mysql::protocol::response
