#pragma once
// UTF-8 validation with the error shape Rust's `std::str::Utf8Error` has, so
// that messages about undecodable bytes read the same as on the Rust side.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::core::io {

class Utf8Error final : public StdError {
public:
    Utf8Error(std::size_t valid_up_to, std::optional<std::uint8_t> error_len)
        : valid_up_to(valid_up_to), error_len(error_len) {}

    // Bytes before the first invalid sequence.
    std::size_t valid_up_to = 0;
    // Length of the invalid sequence; absent when the input ends inside a
    // sequence that could still be completed.
    std::optional<std::uint8_t> error_len;

    // "invalid utf-8 sequence of 1 bytes from index 3" or
    // "incomplete utf-8 byte sequence from index 3".
    std::string display() const override;
    // Utf8Error { valid_up_to: 3, error_len: Some(1) }
    std::string debug() const override;
};

// Success when the bytes are valid UTF-8, else the first error in them:
// `if (!check_utf8(text))` reads "if the text is not UTF-8".
Result<void, Utf8Error> check_utf8(std::span<const std::uint8_t> bytes);
Result<void, Utf8Error> check_utf8(std::string_view bytes);

// What `decode_utf8_at` returns where no well-formed sequence starts.
inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;

std::size_t decode_utf8_multibyte(std::string_view bytes, std::size_t pos, char32_t& code_point);

// The code point whose encoding starts at bytes[pos] (pos < size), with
// `length` set to its byte count; kInvalidCodePoint, with length 1, where
// the bytes there are not well-formed UTF-8.
inline char32_t decode_utf8_at(std::string_view bytes, std::size_t pos, std::size_t& length) {
    const auto first = static_cast<unsigned char>(bytes[pos]);
    length = 1;
    if (first < 0x80) return first;
    char32_t code_point = kInvalidCodePoint;
    if (std::size_t n = decode_utf8_multibyte(bytes, pos, code_point)) length = n;
    return code_point;
}

// The bytes as text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes the bytes into code points, each invalid sequence becoming U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace vorn::core::io
