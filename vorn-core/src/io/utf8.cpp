/*
 * Validates UTF-8, decodes it strictly or with replacements, and encodes code points back. One
 * classifier judges a single sequence for the validator and both kinds of decoding, so they agree
 * on what is well formed. The validator stops at the first bad sequence and reports its offset,
 * while lossy decoding substitutes U+FFFD and carries on. The two lossy functions differ only in
 * what they do with each code point.
 */
#include "vorn-core/src/io/utf8.hpp"

#include <fmt/format.h>

#include <cstring>

namespace vorn::core::io {
namespace {

bool is_continuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed sequence at `pos`, or the error it starts.
struct Step {
    std::size_t length = 0;                 // > 0 when well formed
    // With length 0, a value is the number of bytes to skip, and empty means the input ended
    // inside a sequence that was valid so far.
    std::optional<std::uint8_t> error_len;  // when not, as in Utf8Error
    char32_t code_point = 0;
};

// `pos` must be below `size`, since the first byte is read unchecked. Later bytes are read only
// after a length test.
Step step_at(const std::uint8_t* data, std::size_t size, std::size_t pos) {
    std::uint8_t first = data[pos];
    if (first < 0x80) return {1, std::nullopt, first};
    std::size_t width = 0;
    // C0 and C1 could only begin overlong forms, F5 and above would exceed U+10FFFF, and 80 to BF
    // cannot begin a sequence. All of these fall through to the one-byte error.
    if (first >= 0xC2 && first <= 0xDF) {
        width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        width = 3;
    } else if (first >= 0xF0 && first <= 0xF4) {
        width = 4;
    } else {
        return {0, 1, 0};
    }
    std::size_t available = size - pos;
    // The second byte has a narrower range after some leading bytes.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // These bounds refuse overlong forms, surrogates and values that are too large: E0 A0 starts
    // at U+0800, ED 9F ends before U+D800, F0 90 starts at U+10000 and F4 8F ends at U+10FFFF.
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
    if (available < 2) return {0, std::nullopt, 0};
    std::uint8_t second = data[pos + 1];
    // Only the first byte is counted as bad, so the second is judged afresh: in E2 41 the 41
    // survives as "A". E2 82 at the end of input is incomplete instead.
    if (second < low || second > high) return {0, 1, 0};
    char32_t cp = 0;
    if (width == 2) {
        cp = (char32_t(first & 0x1F) << 6) | (second & 0x3F);
        return {2, std::nullopt, cp};
    }
    if (available < 3) return {0, std::nullopt, 0};
    std::uint8_t third = data[pos + 2];
    if (!is_continuation(third)) return {0, 2, 0};
    if (width == 3) {
        // The lead byte gives 4 bits and each continuation byte 6. E2 82 AC becomes 0x2000 | 0x80
        // | 0x2C = U+20AC.
        cp = (char32_t(first & 0x0F) << 12) | (char32_t(second & 0x3F) << 6) | (third & 0x3F);
        return {3, std::nullopt, cp};
    }
    if (available < 4) return {0, std::nullopt, 0};
    std::uint8_t fourth = data[pos + 3];
    if (!is_continuation(fourth)) return {0, 3, 0};
    cp = (char32_t(first & 0x07) << 18) | (char32_t(second & 0x3F) << 12) | (char32_t(third & 0x3F) << 6) |
         (fourth & 0x3F);
    return {4, std::nullopt, cp};
}

template <class OnCodePoint>
void decode_lossy(std::string_view bytes, OnCodePoint&& on_code_point) {
    auto data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        Step step = step_at(data, bytes.size(), pos);
        if (step.length > 0) {
            on_code_point(step.code_point);
            pos += step.length;
        } else {
            on_code_point(U'\uFFFD');
            // Moves at least one byte forward, so the loop ends. An incomplete tail becomes a
            // single replacement, however many bytes it has.
            pos = step.error_len ? pos + *step.error_len : bytes.size();
        }
    }
}

}  // namespace

std::size_t decode_utf8_multibyte(std::string_view bytes, std::size_t pos, char32_t& code_point) {
    Step step = step_at(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), pos);
    // Malformed or incomplete input returns 0 and leaves `code_point` untouched.
    if (step.length == 0) return 0;
    code_point = step.code_point;
    return step.length;
}

std::string Utf8Error::display() const {
    if (error_len)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::string Utf8Error::debug() const {
    return fmt::format("Utf8Error {{ valid_up_to: {}, error_len: {} }}", valid_up_to,
                       error_len ? fmt::format("Some({})", *error_len) : std::string("None"));
}

Result<void, Utf8Error> check_utf8(std::span<const std::uint8_t> bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // ASCII, the common case, eight bytes at a time.
        while (bytes.size() - pos >= 8) {
            std::uint64_t word = 0;
            // memcpy allows loading from any alignment. The mask tests the top bit of all eight
            // bytes, so byte order does not matter.
            std::memcpy(&word, bytes.data() + pos, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            pos += 8;
        }
        // The word loop may consume exactly the last eight bytes, and indexing at `pos` would then
        // run past the end.
        if (pos == bytes.size()) break;
        if (bytes[pos] < 0x80) {
            ++pos;
            continue;
        }
        Step step = step_at(bytes.data(), bytes.size(), pos);
        // Everything before `pos` has passed, so it is the valid length: "ab" followed by FF
        // reports 2.
        if (step.length == 0) return fail(Utf8Error(pos, step.error_len));
        pos += step.length;
    }
    return {};
}

Result<void, Utf8Error> check_utf8(std::string_view bytes) {
    return check_utf8(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Picks the shortest form by range and does not check for surrogates or values above U+10FFFF;
// that is left to the caller. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // A starting capacity, not a bound: one bad byte becomes the three bytes of U+FFFD.
    out.reserve(bytes.size());
    decode_lossy(bytes, [&](char32_t cp) { append_utf8(out, cp); });
    return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
    std::u32string out;
    // Each code point or replacement uses up at least one input byte, so this capacity is enough.
    out.reserve(bytes.size());
    decode_lossy(bytes, [&](char32_t cp) { out.push_back(cp); });
    return out;
}

}  // namespace vorn::core::io
