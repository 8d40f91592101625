/*
 * Appends integers in the shortest length-encoded form, and byte strings behind such a length, to
 * the end of the caller's buffer.
 */
#include "vorn-mysql/src/io/buf_mut.hpp"

#include "vorn-core/src/io/buf.hpp"

namespace vorn::mysql::io {

void put_uint_lenenc(std::vector<std::uint8_t>& out, std::uint64_t value) {
    // The one-byte form stops at 250 because 0xFB stands for NULL in text rows. 300 goes out as FC
    // 2C 01.
    if (value <= 250) {
        out.push_back(static_cast<std::uint8_t>(value));
    } else if (value <= 0xFFFF) {
        out.push_back(0xFC);
        core::io::put_uint_le(out, value, 2);
    } else if (value <= 0xFFFFFF) {
        out.push_back(0xFD);
        core::io::put_uint_le(out, value, 3);
    } else {
        out.push_back(0xFE);
        core::io::put_uint_le(out, value, 8);
    }
}

void put_bytes_lenenc(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    put_uint_lenenc(out, bytes.size());
    core::io::put_bytes(out, bytes);
}

}  // namespace vorn::mysql::io
