/*
 * Reads integers, byte runs and NUL-terminated text from the front of a payload, shrinking the
 * unread span as it goes. The fixed-size reads go through bytes(), which holds their only length
 * check. Returned spans point into the caller's payload, which must outlive them, while str_nul()
 * returns a copy.
 */
#include "protocol/connect/reader.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connection/auth.hpp"

namespace vorn::mysql::protocol::connect {

namespace {

core::Error short_payload(std::size_t wanted, std::size_t left) {
    return core::Error::protocol(
        fmt::format("expected {} bytes but found {} bytes (vorn_mysql::protocol::connect::reader:17)", wanted, left));
}

}  // namespace

Result<std::span<const std::uint8_t>, core::Error> Reader::bytes(std::size_t n) {
    // Checked before the span is cut, since first() and subspan() are undefined past the end. A
    // failed read consumes nothing.
    if (rest_.size() < n) return fail(short_payload(n, rest_.size()));
    auto out = rest_.first(n);
    rest_ = rest_.subspan(n);
    return out;
}

Result<std::uint8_t, core::Error> Reader::u8() {
    VORN_TRY(auto b, bytes(1));
    return b[0];
}

Result<std::uint16_t, core::Error> Reader::u16_le() {
    VORN_TRY(auto b, bytes(2));
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

Result<std::uint32_t, core::Error> Reader::u32_le() {
    VORN_TRY(auto b, bytes(4));
    // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would
    // not fit in an int.
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

Result<std::span<const std::uint8_t>, core::Error> Reader::bytes_nul() {
    auto nul = std::find(rest_.begin(), rest_.end(), std::uint8_t{0});
    if (nul == rest_.end()) return fail(core::Error::protocol("expected NUL in byte sequence (vorn_core::io::buf:25)"));
    auto n = static_cast<std::size_t>(nul - rest_.begin());
    auto out = rest_.first(n);
    // Skips the zero byte as well: "ab", 0, "c" returns "ab" and leaves "c".
    rest_ = rest_.subspan(n + 1);
    return out;
}

Result<std::string, core::Error> Reader::str_nul() {
    auto saved = rest_;
    VORN_TRY(auto b, bytes_nul());
    if (auto bad = connection::utf8_error(b); !bad.empty()) {
        // bytes_nul() has already moved past the text, so the cursor is put back to keep a failed
        // read from consuming anything.
        rest_ = saved;
        return fail(core::Error::protocol(bad + " (vorn_core::io::buf:45)"));
    }
    return std::string(b.begin(), b.end());
}

}  // namespace vorn::mysql::protocol::connect
