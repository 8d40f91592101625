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

// The first error in the bytes, or nothing when they are valid UTF-8.
std::optional<Utf8Error> check_utf8(std::span<const std::uint8_t> bytes);
std::optional<Utf8Error> check_utf8(std::string_view bytes);

// The bytes as text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes the bytes into code points, each invalid sequence becoming U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace vorn::core::io
