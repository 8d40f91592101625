/*
 * Builds SQL literals from raw bytes as two hex digits per byte, so no input byte reaches the SQL
 * text unencoded.
 */
#include "vorn-mysql/src/literal.hpp"

namespace vorn::mysql {

std::string hex_literal(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "X'";
    out.reserve(bytes.size() * 2 + 3);
    // unsigned char keeps bytes from 0x80 up from becoming negative indexes; 0x4A gives digits 4
    // and 10, "4A".
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    out.push_back('\'');
    return out;
}

std::string hex_literal(std::span<const std::uint8_t> bytes) {
    return hex_literal(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string text_literal(std::string_view text) {
    return "CONVERT(" + hex_literal(text) + " USING utf8mb4)";
}

}  // namespace vorn::mysql
