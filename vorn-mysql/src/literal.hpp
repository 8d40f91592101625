#pragma once
// Values written into SQL text as hexadecimal literals: whatever the bytes,
// they cannot end the literal early or change what the statement does, and
// the session's SQL mode (backslash escapes or not) does not matter.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorn::mysql {

// X'4142' for "AB"; X'' for nothing.
std::string hex_literal(std::string_view bytes);
std::string hex_literal(std::span<const std::uint8_t> bytes);
// Text: CONVERT(X'...' USING utf8mb4).
std::string text_literal(std::string_view text);

}  // namespace vorn::mysql
