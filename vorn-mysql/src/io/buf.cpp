/*
 * Reads length-encoded values by consuming a prefix byte, then as many bytes as it calls for.
 * Lengths are checked against what remains before the bytes are taken; on failure the prefix is
 * already consumed, so the buffer cannot be reread from the same place.
 */
#include "vorn-mysql/src/io/buf.hpp"

#include <fmt/format.h>

#include <limits>

namespace vorn::mysql::io {

Result<std::uint64_t, core::Error> get_uint_lenenc(Buf& buf) {
    VORN_TRY(auto first, buf.get_u8());
    std::size_t width = 0;
    switch (first) {
        case 0xFC:
            width = 2;
            break;
        case 0xFD:
            width = 3;
            break;
        case 0xFE:
            width = 8;
            break;
        default:
            return std::uint64_t{first};
    }
    // FC 01 fails here, with two bytes needed and one left.
    if (buf.remaining() < width) {
        return fail(core::Error::protocol(fmt::format(
            "length-encoded integer 0x{:02x} needs {} more bytes but only {} remain (vorn_mysql::io::buf:{})",
            first, width, buf.remaining(), __LINE__)));
    }
    // The value is little-endian: FC 2C 01 reads as 0x012C, which is 300.
    return buf.get_uint_le(width);
}

Result<Bytes, core::Error> get_bytes_lenenc(Buf& buf) {
    VORN_TRY(auto length, get_uint_lenenc(buf));
    // Compiled in only where size_t is narrower than 64 bits, where the cast below could cut the
    // length short.
    if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
        if (length > std::numeric_limits<std::size_t>::max()) {
            return fail(core::Error::protocol(
                fmt::format("string length overflows usize: {} (vorn_mysql::io::buf:43)", length)));
        }
    }
    if (length > buf.remaining()) {
        return fail(core::Error::protocol(
            fmt::format("length-encoded string of {} bytes but only {} remain (vorn_mysql::io::buf:{})",
                        length, buf.remaining(), __LINE__)));
    }
    return buf.get_bytes(static_cast<std::size_t>(length));
}

}  // namespace vorn::mysql::io
