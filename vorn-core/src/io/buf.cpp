/*
 * Turns protocol bytes into integers, byte runs and text, and appends the same kinds of value to
 * an output vector. The fixed-width integer reads share one little-endian loop, and text reads add
 * a UTF-8 check before copying the characters out. Lengths are tested before bytes are touched,
 * and a failed read leaves the cursor where it was, so the caller can still inspect the unread
 * bytes.
 */
#include "vorn-core/src/io/buf.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vorn-core/src/io/utf8.hpp"

namespace vorn::core::io {

Error truncated(std::size_t wanted, std::size_t remaining) {
    return Error::protocol(
        fmt::format("expected {} bytes but only {} remain in buffer (vorn_core::io::buf:{})", wanted,
                    remaining, __LINE__));
}

std::optional<std::uint8_t> Buf::peek() const {
    if (empty()) return std::nullopt;
    return bytes_[pos_];
}

Result<std::uint64_t, Error> Buf::get_uint_le(std::size_t width) {
    // Compares against what is left rather than adding to the cursor, so a huge width cannot wrap
    // the sum.
    if (remaining() < width) return fail(truncated(width, remaining()));
    std::uint64_t value = 0;
    // Each byte is widened to 64 bits before the shift, since a shift of up to 56 would not fit an
    // int. Bytes 34 12 with width 2 give 0x34 | 0x1200 = 0x1234.
    for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t(bytes_[pos_ + i]) << (8 * i);
    pos_ += width;
    return value;
}

Result<std::uint8_t, Error> Buf::get_u8() {
    VORN_TRY(auto value, get_uint_le(1));
    return static_cast<std::uint8_t>(value);
}
Result<std::uint16_t, Error> Buf::get_u16_le() {
    VORN_TRY(auto value, get_uint_le(2));
    return static_cast<std::uint16_t>(value);
}
Result<std::uint32_t, Error> Buf::get_u24_le() {
    VORN_TRY(auto value, get_uint_le(3));
    return static_cast<std::uint32_t>(value);
}
Result<std::uint32_t, Error> Buf::get_u32_le() {
    VORN_TRY(auto value, get_uint_le(4));
    return static_cast<std::uint32_t>(value);
}
Result<std::uint64_t, Error> Buf::get_u64_le() {
    return get_uint_le(8);
}

Result<Bytes, Error> Buf::get_bytes(std::size_t n) {
    if (remaining() < n) return fail(truncated(n, remaining()));
    // The result points into the payload and copies nothing, so it is usable only while the
    // payload's memory is.
    Bytes out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
}

Result<void, Error> Buf::advance(std::size_t n) {
    if (remaining() < n) return fail(truncated(n, remaining()));
    pos_ += n;
    return {};
}

Result<Bytes, Error> Buf::get_bytes_nul() {
    Bytes tail = rest();
    auto nul = std::find(tail.begin(), tail.end(), std::uint8_t{0});
    if (nul == tail.end())
        return fail(Error::protocol("expected NUL in byte sequence (vorn_core::io::buf:25)"));
    std::size_t n = std::size_t(nul - tail.begin());
    // Steps over the zero byte as well: for "ab", 0, "c" the cursor moves by 3 and two bytes are
    // returned.
    pos_ += n + 1;
    return tail.first(n);
}

Result<std::string, Error> Buf::get_str_nul() {
    std::size_t start = pos_;
    VORN_TRY(auto bytes, get_bytes_nul());
    if (auto checked = check_utf8(bytes); !checked) {
        // get_bytes_nul has already moved past the terminator, so bad text needs the saved
        // position put back.
        pos_ = start;
        return fail(Error::protocol(checked.error().display() + " (vorn_core::io::buf:45)"));
    }
    return std::string(as_text(bytes));
}

Result<std::string, Error> Buf::get_str(std::size_t n) {
    if (remaining() < n) return fail(truncated(n, remaining()));
    Bytes bytes = bytes_.subspan(pos_, n);
    if (auto checked = check_utf8(bytes); !checked)
        return fail(Error::protocol(checked.error().display() + " (vorn_core::io::buf:51)"));
    // Moved only after the UTF-8 check, which is why no saved position is needed here.
    pos_ += n;
    return std::string(as_text(bytes));
}

void put_str_nul(std::vector<std::uint8_t>& out, std::string_view text) {
    put_bytes(out, as_bytes(text));
    out.push_back(0);
}

void put_bytes(std::vector<std::uint8_t>& out, Bytes bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_u8(std::vector<std::uint8_t>& out, std::uint8_t value) {
    out.push_back(value);
}
void put_u16_le(std::vector<std::uint8_t>& out, std::uint16_t value) {
    put_uint_le(out, value, 2);
}
void put_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put_uint_le(out, value, 4);
}

void put_uint_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
    // The cast keeps the lowest byte of each shifted value: 0x1234 with width 2 appends 34, then
    // 12.
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace vorn::core::io
