#include "vorn-core/src/debug_fmt.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "vorn-core/src/unicode.hpp"

namespace vorn::core {

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when the
// bytes there are not a valid, shortest-form sequence.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& out) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    std::uint8_t b0 = byte(i);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    out = cp;
    return len;
}

}  // namespace

std::string debug_str(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t len = decode_utf8(text, i, c);
        if (len == 0) {
            fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<std::uint8_t>(text[i]));
            ++i;
            continue;
        }
        switch (c) {
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\0':
                out += "\\0";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'"':
                out += "\\\"";
                break;
            default:
                if (!unicode().is_printable(c) || unicode().is_grapheme_extend(c))
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    out.append(text.substr(i, len));
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

std::string debug_path(const std::filesystem::path& path) {
    return debug_str(path.native());
}

std::string debug_optional_str(std::optional<std::string_view> text) {
    return text ? fmt::format("Some({})", debug_str(*text)) : std::string("None");
}

}  // namespace vorn::core
