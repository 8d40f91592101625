#pragma once
// Reading protocol messages from a received payload and writing them into an
// output buffer. `Buf` is a cursor over borrowed bytes: every read either
// returns what it consumed from the front or fails with a protocol error, and
// no read goes past the end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::core::io {

using Bytes = std::span<const std::uint8_t>;

class Buf {
public:
    explicit Buf(Bytes bytes) : bytes_(bytes) {}

    // Offset of the cursor from the start of the payload.
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    bool empty() const { return remaining() == 0; }
    // The bytes not yet consumed.
    Bytes rest() const { return bytes_.subspan(pos_); }
    // The whole payload, consumed or not.
    Bytes all() const { return bytes_; }
    std::optional<std::uint8_t> peek() const;

    Result<std::uint8_t, Error> get_u8();
    Result<std::uint16_t, Error> get_u16_le();
    Result<std::uint32_t, Error> get_u24_le();
    Result<std::uint32_t, Error> get_u32_le();
    Result<std::uint64_t, Error> get_u64_le();
    // An unsigned little-endian integer of `width` bytes (1 to 8).
    Result<std::uint64_t, Error> get_uint_le(std::size_t width);

    // The first `n` bytes; nothing is consumed on failure.
    Result<Bytes, Error> get_bytes(std::size_t n);
    // The bytes before the first zero byte, which is consumed too; nothing is
    // consumed on failure.
    Result<Bytes, Error> get_bytes_nul();
    // As UTF-8 text; nothing is consumed on failure.
    Result<std::string, Error> get_str_nul();
    Result<std::string, Error> get_str(std::size_t n);
    // Skips `n` bytes.
    Result<void, Error> advance(std::size_t n);

private:
    Bytes bytes_;
    std::size_t pos_ = 0;
};

// The protocol error for a read of `wanted` bytes with only `remaining` left.
Error truncated(std::size_t wanted, std::size_t remaining);

// Appends the text and one zero byte.
void put_str_nul(std::vector<std::uint8_t>& out, std::string_view text);
void put_bytes(std::vector<std::uint8_t>& out, Bytes bytes);
void put_u8(std::vector<std::uint8_t>& out, std::uint8_t value);
void put_u16_le(std::vector<std::uint8_t>& out, std::uint16_t value);
void put_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value);
// The low `width` bytes of `value`, little-endian.
void put_uint_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width);

inline Bytes as_bytes(std::string_view text) {
    return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
inline std::string_view as_text(Bytes bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace vorn::core::io
