/*
 * Converts between the source text of Rust literals and typed values, in both directions. For
 * reading, the first characters select a quoted, raw or numeric parser; each one isolates the
 * body, splits off the suffix and decodes or checks what remains. For writing, the builders escape
 * a value back into source text and the to_tokens overloads push it, preferring a number's
 * original spelling if one is stored. The lexer uses the reading half to check each literal it
 * finds, and the contents of a string literal can be sent back through the lexer, so the two
 * sources depend on each other.
 */
#include "vorn-macros-core/src/syntax/literal.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "vorn-core/src/io/utf8.hpp"
#include "vorn-macros-core/src/syntax/ident.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"

namespace vorn::macros::syntax {

namespace {

// What a quoted literal may contain.
enum class Mode { Str, ByteStr, CStr, Char, Byte };

bool is_byte_mode(Mode mode) {
    return mode == Mode::ByteStr || mode == Mode::Byte;
}
// These modes use single quotes and must decode to exactly one unit.
bool is_char_mode(Mode mode) {
    return mode == Mode::Char || mode == Mode::Byte;
}

// Returns -1 for anything that is not a hex digit; is_digit_of builds its test for smaller bases
// on this.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One decoded unit of a literal's body: a code point, or (for byte and C
// strings) a raw byte from a `\x` escape.
struct Unit {
    char32_t value;
    bool byte;
};

// Decodes the body of a cooked (non-raw) literal, calling `sink` per unit.
template <class Sink>
ParseResult<void> unescape(std::string_view body, Mode mode, Span span, Sink&& sink) {
    // Units are handed over as they are decoded, so `sink` may have received some before an error
    // is returned.
    std::size_t i = 0;
    while (i < body.size()) {
        const char c = body[i];
        if (c == '\r') return fail(SyntaxError("bare CR not allowed in string, use \\r instead", span));
        if (c != '\\') {
            std::size_t length = 0;
            const char32_t cp = core::io::decode_utf8_at(body, i, length);
            if (cp == core::io::kInvalidCodePoint) return fail(SyntaxError("invalid UTF-8 in literal", span));
            // Higher byte values have to be written as `\x` escapes.
            if (is_byte_mode(mode) && cp >= 0x80) {
                return fail(SyntaxError(mode == Mode::Byte ? "non-ASCII character in byte literal"
                                                           : "non-ASCII character in byte string literal",
                                        span));
            }
            if (is_char_mode(mode)) {
                if (cp == '\'') return fail(SyntaxError("character constant must be escaped: `'`", span));
                if (cp == '\n') return fail(SyntaxError("character constant must be escaped: `\\n`", span));
                if (cp == '\t') return fail(SyntaxError("character constant must be escaped: `\\t`", span));
            }
            VORN_CHECK(sink(Unit{cp, false}));
            i += length;
            continue;
        }
        // Keeps the read of the escape letter below inside the body.
        if (i + 1 >= body.size()) return fail(SyntaxError("invalid trailing slash in literal", span));
        const char e = body[i + 1];
        // From here on i is just past the escape letter, so i - 1 still points at it.
        i += 2;
        switch (e) {
            case 'n':
                VORN_CHECK(sink(Unit{'\n', false}));
                break;
            case 'r':
                VORN_CHECK(sink(Unit{'\r', false}));
                break;
            case 't':
                VORN_CHECK(sink(Unit{'\t', false}));
                break;
            case '\\':
                VORN_CHECK(sink(Unit{'\\', false}));
                break;
            case '0':
                if (mode == Mode::CStr)
                    return fail(SyntaxError("null characters in C string literals are not supported", span));
                VORN_CHECK(sink(Unit{0, false}));
                break;
            case '\'':
                VORN_CHECK(sink(Unit{'\'', false}));
                break;
            case '"':
                VORN_CHECK(sink(Unit{'"', false}));
                break;
            case 'x': {
                // Both digits must be present: `\x4` at the end of the body stops here.
                if (i + 2 > body.size())
                    return fail(SyntaxError("numeric character escape is too short", span));
                const int hi = hex_value(body[i]);
                const int lo = hex_value(body[i + 1]);
                if (hi < 0 || lo < 0) {
                    const char bad = hi < 0 ? body[i] : body[i + 1];
                    return fail(SyntaxError(
                        fmt::format("invalid character in numeric character escape: `{}`", bad), span));
                }
                i += 2;
                // `\x41` has hi 4 and lo 1, giving 4 * 16 + 1 = 65, the letter A.
                const auto value = static_cast<char32_t>(hi * 16 + lo);
                if (value >= 0x80 && (mode == Mode::Str || mode == Mode::Char))
                    return fail(SyntaxError("out of range hex escape", span));
                if (value == 0 && mode == Mode::CStr)
                    return fail(SyntaxError("null characters in C string literals are not supported", span));
                VORN_CHECK(sink(Unit{value, true}));
                break;
            }
            case 'u': {
                if (is_byte_mode(mode)) {
                    return fail(SyntaxError(mode == Mode::Byte ? "unicode escape in byte literal"
                                                               : "unicode escape in byte string",
                                            span));
                }
                if (i >= body.size() || body[i] != '{')
                    return fail(SyntaxError("incorrect unicode escape sequence", span));
                ++i;
                // An underscore may separate digits but not come first; later ones are skipped and
                // do not count towards the six digits.
                if (i < body.size() && body[i] == '_')
                    return fail(SyntaxError("invalid start of unicode escape: `_`", span));
                char32_t value = 0;
                int digits = 0;
                bool closed = false;
                while (i < body.size()) {
                    // Advances before the test, so i is already past the `}` when the loop ends.
                    const char d = body[i++];
                    if (d == '}') {
                        closed = true;
                        break;
                    }
                    if (d == '_') continue;
                    const int h = hex_value(d);
                    if (h < 0) {
                        return fail(
                            SyntaxError(fmt::format("invalid character in unicode escape: `{}`", d), span));
                    }
                    if (++digits > 6) return fail(SyntaxError("overlong unicode escape", span));
                    value = value * 16 + static_cast<char32_t>(h);
                }
                if (!closed) return fail(SyntaxError("unterminated unicode escape", span));
                if (digits == 0) return fail(SyntaxError("empty unicode escape", span));
                // Surrogates, D800 to DFFF, are not characters in Rust even though they lie below
                // the upper limit.
                if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                    return fail(SyntaxError("invalid unicode character escape", span));
                if (value == 0 && mode == Mode::CStr)
                    return fail(SyntaxError("null characters in C string literals are not supported", span));
                VORN_CHECK(sink(Unit{value, false}));
                break;
            }
            case '\n':
                if (is_char_mode(mode)) return fail(SyntaxError("unknown character escape: `\\n`", span));
                // A line continuation: skip the newline and the whitespace after it.
                while (i < body.size() &&
                       (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r'))
                    ++i;
                // No unit is sent, so `a\`, a line break and an indented `b` decode to `ab`.
                break;
            default: {
                // The escape letter may be the first byte of a longer character, so the whole code
                // point is decoded for the message.
                std::size_t length = 0;
                core::io::decode_utf8_at(body, i - 1, length);
                return fail(SyntaxError(
                    fmt::format("unknown character escape: `{}`", body.substr(i - 1, length)), span));
            }
        }
    }
    return {};
}

// Splits `text` at the end of the literal's closing quote: the rest is the
// suffix, which must be an identifier.
ParseResult<std::string> take_suffix(std::string_view rest, Span span) {
    if (rest.empty()) return std::string();
    // An `r#` in front is passed over for the check but stays part of the returned suffix. Whether
    // the suffix fits the type of literal is not decided here.
    if (rest.starts_with("r#") ? !is_ident_shape(rest.substr(2)) : !is_ident_shape(rest))
        return fail(SyntaxError(fmt::format("invalid suffix `{}`", rest), span));
    return std::string(rest);
}

// The closing quote of a cooked literal body starting at `start` (after the
// opening quote): the first unescaped `quote`.
std::size_t find_close(std::string_view text, std::size_t start, char quote) {
    // Skipping the character after each backslash is what steps over escaped quotes: in `"a\"b"`
    // from index 1, the backslash at 2 skips the quote at 3 and the result is 5.
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == quote) {
            return i;
        }
    }
    return std::string_view::npos;
}

// `prefix` is the number of letters before the opening quote: 0 for `"` and `'`, 1 for `b` and
// `c`.
ParseResult<Lit> parse_quoted(std::string_view text, std::size_t prefix, Mode mode, Span span) {
    const char quote = is_char_mode(mode) ? '\'' : '"';
    const std::size_t close = find_close(text, prefix + 1, quote);
    if (close == std::string_view::npos) return fail(SyntaxError("unterminated literal", span));
    // Catches `'''`, which would otherwise read as an empty literal followed by a stray quote as
    // its suffix.
    if (quote == '\'' && close == prefix + 1 && close + 1 < text.size() && text[close + 1] == '\'')
        return fail(SyntaxError("character constant must be escaped: `'`", span));
    const std::string_view body = text.substr(prefix + 1, close - prefix - 1);
    // The suffix is checked before the body is decoded, so when both are wrong the suffix is what
    // gets reported.
    VORN_TRY(std::string suffix, take_suffix(text.substr(close + 1), span));
    // A CR also forces the slow path, because unescape is where it is refused.
    if (mode == Mode::Str && body.find_first_of("\\\r") == std::string_view::npos) {
        // Nothing to unescape: the body is the value once it is known to be UTF-8.
        for (std::size_t i = 0; i < body.size();) {
            std::size_t length = 0;
            if (core::io::decode_utf8_at(body, i, length) == core::io::kInvalidCodePoint)
                return fail(SyntaxError("invalid UTF-8 in literal", span));
            i += length;
        }
        return Lit{LitStr{std::string(body), std::move(suffix), span}};
    }
    std::string chars;                // Str, CStr (UTF-8)
    std::vector<std::uint8_t> bytes;  // ByteStr, CStr, Byte
    // Only character and byte literals use the count and the first unit; strings ignore both.
    std::size_t units = 0;
    char32_t first = 0;
    // Text is gathered as UTF-8 and byte literals store one byte per unit. In C strings a `\x`
    // escape adds its raw byte and any other unit its UTF-8 encoding.
    VORN_CHECK(unescape(body, mode, span, [&](Unit unit) -> ParseResult<void> {
        if (units++ == 0) first = unit.value;
        if (mode == Mode::Str) {
            core::io::append_utf8(chars, unit.value);
        } else if (mode == Mode::ByteStr || mode == Mode::Byte || unit.byte) {
            bytes.push_back(static_cast<std::uint8_t>(unit.value));
        } else {
            std::string encoded;
            core::io::append_utf8(encoded, unit.value);
            bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        }
        return {};
    }));
    switch (mode) {
        case Mode::Str:
            return Lit{LitStr{std::move(chars), std::move(suffix), span}};
        case Mode::ByteStr:
            return Lit{LitByteStr{std::move(bytes), std::move(suffix), span}};
        case Mode::CStr:
            return Lit{LitCStr{std::move(bytes), std::move(suffix), span}};
        case Mode::Char:
        case Mode::Byte:
            // Only the first unit was kept, so the count has to be exactly 1: `''` gives 0 and
            // `'ab'` gives 2.
            if (units == 0) return fail(SyntaxError("empty character literal", span));
            if (units > 1) return fail(SyntaxError("character literal may only contain one codepoint", span));
            if (mode == Mode::Char) return Lit{LitChar{first, std::move(suffix), span}};
            return Lit{LitByte{static_cast<std::uint8_t>(first), std::move(suffix), span}};
    }
    return fail(SyntaxError("unexpected literal", span));
}

// Nothing in a raw body is unescaped: it is checked and then copied byte for byte.
ParseResult<Lit> parse_raw(std::string_view text, std::size_t prefix, Mode mode, Span span) {
    // text[prefix] is 'r'; then hashes, then '"'.
    std::size_t i = prefix + 1;
    std::size_t hashes = 0;
    while (i < text.size() && text[i] == '#') ++i, ++hashes;
    if (i >= text.size() || text[i] != '"')
        return fail(SyntaxError("found invalid character in raw string", span));
    // The same closing rule as in the lexer: the first quote followed by the same number of hashes
    // that opened the literal.
    const std::string terminator = "\"" + std::string(hashes, '#');
    const std::size_t close = text.find(terminator, i + 1);
    if (close == std::string_view::npos) return fail(SyntaxError("unterminated raw string", span));
    const std::string_view body = text.substr(i + 1, close - i - 1);
    VORN_TRY(std::string suffix, take_suffix(text.substr(close + terminator.size()), span));
    for (std::size_t k = 0; k < body.size(); ++k) {
        if (body[k] == '\r') return fail(SyntaxError("bare CR not allowed in raw string", span));
    }
    std::size_t k = 0;
    // Walks the body only to validate it; the decoded characters are not collected.
    while (k < body.size()) {
        std::size_t length = 0;
        const char32_t cp = core::io::decode_utf8_at(body, k, length);
        if (cp == core::io::kInvalidCodePoint) return fail(SyntaxError("invalid UTF-8 in literal", span));
        // Raw byte strings have no escapes, so they cannot express a byte of 0x80 or more.
        if (mode == Mode::ByteStr && cp >= 0x80)
            return fail(SyntaxError("non-ASCII character in raw byte string literal", span));
        if (mode == Mode::CStr && cp == 0)
            return fail(SyntaxError("null characters in C string literals are not supported", span));
        k += length;
    }
    switch (mode) {
        case Mode::ByteStr:
            return Lit{
                LitByteStr{std::vector<std::uint8_t>(body.begin(), body.end()), std::move(suffix), span}};
        case Mode::CStr:
            return Lit{LitCStr{std::vector<std::uint8_t>(body.begin(), body.end()), std::move(suffix), span}};
        default:
            return Lit{LitStr{std::string(body), std::move(suffix), span}};
    }
}

// The -1 for a non-digit fails the first test, so letters are rejected for base 10 and below.
bool is_digit_of(char c, int base) {
    const int v = hex_value(c);
    return v >= 0 && v < base;
}

// Written by hand because std::to_string has no overload for 128-bit integers. Digits come out
// lowest first and are reversed at the end: 120 is gathered as `021`.
std::string to_decimal(unsigned __int128 value) {
    // The loop below would produce an empty string for 0.
    if (value == 0) return "0";
    std::string digits;
    while (value > 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return std::string(digits.rbegin(), digits.rend());
}

// Splits a number into digits, fraction, exponent and suffix. A leading `-` is accepted and kept
// in the stored digits, and the original text is stored beside them for writing back.
ParseResult<Lit> parse_number(std::string_view text, Span span) {
    const bool negative = text.starts_with('-');
    const std::string_view body = negative ? text.substr(1) : text;
    // Text that no other parser claimed ends here as well, so a lone `-` or a word is refused
    // before any digit is read.
    if (body.empty() || !(body[0] >= '0' && body[0] <= '9'))
        return fail(SyntaxError(fmt::format("unexpected literal `{}`", text), span));
    int base = 10;
    std::size_t i = 0;
    if (body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
        base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
        i = 2;
    }
    // Integer digits (hex digits include `e` and `f`, so `0x1f32` has no suffix).
    std::string digits;
    // Octal and binary read all decimal digits on purpose: `0b12` then fails on the `2` with a
    // clear message, where stopping early would leave `2` to be read as a suffix.
    while (i < body.size() &&
           (body[i] == '_' || (base == 16 ? is_digit_of(body[i], 16) : is_digit_of(body[i], 10)))) {
        if (body[i] != '_') {
            if (!is_digit_of(body[i], base)) {
                return fail(SyntaxError(fmt::format("invalid digit for a base {} literal", base), span));
            }
            digits.push_back(body[i]);
        }
        ++i;
    }
    bool is_float = false;
    // Built up without underscores, since strtod later reads it: `1_000.5e+1_0` becomes
    // `1000.5e+10`.
    std::string float_text = digits;
    if (base == 10) {
        // Fraction: `.` followed by a digit, or a trailing `.` (the lexer only
        // lets `1.` through when it is not a field access or a range).
        if (i < body.size() && body[i] == '.' &&
            (i + 1 >= body.size() || (body[i + 1] >= '0' && body[i + 1] <= '9'))) {
            // Even a bare trailing dot makes a float, so `1.` is stored as `1.`.
            is_float = true;
            float_text.push_back('.');
            ++i;
            while (i < body.size() && ((body[i] >= '0' && body[i] <= '9') || body[i] == '_')) {
                if (body[i] != '_') float_text.push_back(body[i]);
                ++i;
            }
        }
        if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
            std::size_t k = j;
            // Underscores are consumed but do not count, so `1e_` still lacks an exponent digit.
            bool any = false;
            while (k < body.size() && ((body[k] >= '0' && body[k] <= '9') || body[k] == '_')) {
                if (body[k] != '_') any = true;
                ++k;
            }
            if (!any) return fail(SyntaxError("expected at least one digit in exponent", span));
            is_float = true;
            float_text.push_back('e');
            // Starts right after the `e`, so the sign is copied along with the digits.
            for (std::size_t m = i + 1; m < k; ++m) {
                if (body[m] != '_') float_text.push_back(body[m]);
            }
            i = k;
        }
    } else if (digits.empty()) {
        // A base prefix needs a digit after it: `0x` and `0x_` end here. Base 10 has at least the
        // digit tested at the top.
        return fail(SyntaxError("no valid digits found for number", span));
    }
    VORN_TRY(std::string suffix, take_suffix(body.substr(i), span));
    // `1f32` is a float without dot or exponent. `0x1f32` is not affected: its letters were read
    // as digits, giving 7986.
    if (!is_float && base == 10 && (suffix == "f32" || suffix == "f64")) is_float = true;
    const std::string sign = negative ? "-" : "";
    if (is_float) {
        if (base != 10) return fail(SyntaxError("float literal with a base prefix is not supported", span));
        if (!suffix.empty() && suffix != "f32" && suffix != "f64" && suffix != "f16" && suffix != "f128") {
            return fail(SyntaxError(fmt::format("invalid suffix `{}` for float literal", suffix), span));
        }
        return Lit{LitFloat{sign + float_text, std::move(suffix), span, std::string(text)}};
    }
    unsigned __int128 value = 0;
    for (const char d : digits) {
        const auto v = static_cast<unsigned __int128>(hex_value(d));
        const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
        // Tests by division whether value * base + v would pass the maximum, since the product
        // itself could wrap before it could be compared.
        if (value > (max - v) / static_cast<unsigned>(base))
            return fail(SyntaxError("integer literal is too large", span));
        value = value * static_cast<unsigned>(base) + v;
    }
    return Lit{LitInt{sign + to_decimal(value), std::move(suffix), span, std::string(text)}};
}

}  // namespace

// The number passed on is the index of the quote, or of the `r` for raw forms. Longer prefixes are
// told apart by their second character, so `b"`, `b'` and `br` do not overlap.
ParseResult<Lit> parse_lit_text(std::string_view text, Span span) {
    if (text.empty()) return fail(SyntaxError("unexpected empty literal", span));
    const char c = text[0];
    if (c == '"') return parse_quoted(text, 0, Mode::Str, span);
    if (c == '\'') return parse_quoted(text, 0, Mode::Char, span);
    if (c == 'r') return parse_raw(text, 0, Mode::Str, span);
    if (text.starts_with("b\"")) return parse_quoted(text, 1, Mode::ByteStr, span);
    if (text.starts_with("b'")) return parse_quoted(text, 1, Mode::Byte, span);
    if (text.starts_with("br")) return parse_raw(text, 1, Mode::ByteStr, span);
    if (text.starts_with("c\"")) return parse_quoted(text, 1, Mode::CStr, span);
    if (text.starts_with("cr")) return parse_raw(text, 1, Mode::CStr, span);
    // The fallback for everything else; parse_number refuses text that does not start with a digit
    // or a sign and a digit.
    return parse_number(text, span);
}

ParseResult<Lit> parse_lit(const Literal& literal) {
    // This kind already holds the unescaped value, so parsing it as source would treat its quotes
    // and backslashes as syntax.
    if (literal.kind == Literal::Kind::StringValue) return Lit{LitStr{literal.text, "", literal.span}};
    return parse_lit_text(literal.text, literal.span);
}

// Works for each alternative only because they all have a `span` member; a new literal type needs
// one too.
Span Lit::span() const {
    return std::visit([](const auto& lit) { return lit.span; }, value);
}

// Lexes the contents of the string as Rust source, for code passed inside a literal. The tokens
// and any error carry the span of the literal, as positions inside the string are not tracked.
ParseResult<TokenStream> LitStr::tokens() const {
    auto tokens = lex(value, span);
    if (!tokens) return fail(SyntaxError(tokens.error().message(), span));
    return std::move(tokens).value();
}

Literal LitStr::token() const {
    return Literal::string(value, span);
}

// Gives the magnitude only: for `-5` the result is 5, and the sign has to be read from `digits`.
// Expects decimal digits, as parse_number stores them, and returns nullopt when the value does not
// fit in 128 bits.
std::optional<unsigned __int128> LitInt::value() const {
    unsigned __int128 v = 0;
    for (const char d : digits) {
        if (d == '-') continue;
        const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
        const auto digit = static_cast<unsigned __int128>(d - '0');
        if (v > (max - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

// Relies on `digits` being free of underscores, where strtod would stop: `1_000` would read as 1.
// A value too large for a double comes back as infinity, not as nullopt.
std::optional<double> LitFloat::value() const {
    char* end = nullptr;
    const double v = std::strtod(digits.c_str(), &end);
    // strtod leaves `end` at the start when it found no number at all.
    if (end == digits.c_str()) return std::nullopt;
    return v;
}

// Writes the value as a quoted Rust string literal that parse_quoted can read back.
std::string escape_debug_string(std::string_view value) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < value.size()) {
        std::size_t length = 0;
        const char32_t c = core::io::decode_utf8_at(value, i, length);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (c == core::io::kInvalidCodePoint) {
                    // A malformed sequence has no character to write, so the replacement character
                    // stands in and the original bytes are lost.
                    out += "\\u{fffd}";
                } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    out.append(value.substr(i, length));
                }
        }
        i += length;
    }
    out += '"';
    return out;
}

Literal make_string_literal(std::string value, Span span) {
    return Literal::string(std::move(value), span);
}

// The suffix is joined on directly: 255 with `u8` gives `255u8`.
Literal make_int_literal(unsigned __int128 value, std::string_view suffix, Span span) {
    return Literal::source(to_decimal(value) + std::string(suffix), span);
}

Literal make_signed_int_literal(__int128 value, std::string_view suffix, Span span) {
    if (value >= 0) return make_int_literal(static_cast<unsigned __int128>(value), suffix, span);
    // Negating the smallest __int128 directly would overflow. Adding 1 first keeps the negation in
    // range and the last 1 is added unsigned: -5 becomes -4, then 4, then 5.
    const auto magnitude = static_cast<unsigned __int128>(-(value + 1)) + 1;
    return Literal::source("-" + to_decimal(magnitude) + std::string(suffix), span);
}

// Each byte is written on its own, so the result is pure ASCII whatever the value holds.
Literal make_byte_string_literal(const std::vector<std::uint8_t>& value, Span span) {
    std::string text = "b\"";
    for (const std::uint8_t b : value) {
        switch (b) {
            case '"':
                text += "\\\"";
                break;
            case '\\':
                text += "\\\\";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            case 0:
                text += "\\0";
                break;
            default:
                // Anything unprintable becomes `\x` with two digits, padded because unescape
                // demands both: 7 is written as `\x07`.
                if (b >= 0x20 && b < 0x7F)
                    text.push_back(static_cast<char>(b));
                else
                    text += fmt::format("\\x{:02x}", b);
        }
    }
    text += '"';
    return Literal::source(std::move(text), span);
}

Literal make_char_literal(char32_t value, Span span) {
    std::string text = "'";
    switch (value) {
        case '\'':
            text += "\\'";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        case 0:
            text += "\\0";
            break;
        default:
            if (value < 0x20 || value == 0x7F || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
                text +=
                    fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(value > 0x10FFFF ? 0xFFFD : value));
            } else {
                core::io::append_utf8(text, value);
            }
    }
    text += "'";
    return Literal::source(std::move(text), span);
}

void to_tokens(const LitStr& lit, TokenStream& out) {
    // Literal::string takes a value and has no place for a suffix, so a suffixed string is written
    // out as escaped source instead.
    if (lit.suffix.empty()) {
        out.push(Literal::string(lit.value, lit.span));
    } else {
        out.push(Literal::source(escape_debug_string(lit.value) + lit.suffix, lit.span));
    }
}
void to_tokens(const LitByteStr& lit, TokenStream& out) {
    Literal token = make_byte_string_literal(lit.value, lit.span);
    // The text ends with the closing quote, so appending puts the suffix where the parser looks
    // for it.
    token.text += lit.suffix;
    out.push(std::move(token));
}
void to_tokens(const LitCStr& lit, TokenStream& out) {
    Literal token = make_byte_string_literal(lit.value, lit.span);
    // Reuses the byte string form and changes only the prefix: `b"x"` becomes `c"x"`.
    token.text[0] = 'c';
    // Bytes >= 0x80 in a C string are written as \x escapes, which C strings allow.
    token.text += lit.suffix;
    out.push(std::move(token));
}
void to_tokens(const LitByte& lit, TokenStream& out) {
    // Borrows the escaping of byte strings, then cuts off `b"` and the closing quote: `b"\n"` has
    // 5 characters, so 2 remain, the escape itself.
    std::string text = make_byte_string_literal({lit.value}, lit.span).text;
    // b"x" -> b'x' (a `"` needs no escape in a byte literal, a `'` does).
    std::string body = text.substr(2, text.size() - 3);
    // The two quote characters swap roles between the forms, so their escaping is swapped as well.
    if (body == "\\\"") body = "\"";
    if (body == "'") body = "\\'";
    out.push(Literal::source("b'" + body + "'" + lit.suffix, lit.span));
}
void to_tokens(const LitChar& lit, TokenStream& out) {
    Literal token = make_char_literal(lit.value, lit.span);
    token.text += lit.suffix;
    out.push(std::move(token));
}
void to_tokens(const LitInt& lit, TokenStream& out) {
    // The stored text wins, which keeps spellings like `0xFF_u8`. Changing `digits` or `suffix` of
    // a parsed literal therefore has no effect on the output unless `text` is cleared.
    out.push(Literal::source(lit.text.empty() ? lit.digits + lit.suffix : lit.text, lit.span));
}
void to_tokens(const LitFloat& lit, TokenStream& out) {
    // The same precedence as for integers: the digits and suffix are used only when no source text
    // is stored.
    out.push(Literal::source(lit.text.empty() ? lit.digits + lit.suffix : lit.text, lit.span));
}
void to_tokens(const LitBool& lit, TokenStream& out) {
    // At token level `true` and `false` are identifiers, not literals.
    out.push(Ident{lit.value ? "true" : "false", false, lit.span});
}
void to_tokens(const Lit& lit, TokenStream& out) {
    // Overload resolution picks the writer for the type held, so a new alternative needs its own
    // to_tokens.
    std::visit([&](const auto& l) { to_tokens(l, out); }, lit.value);
}

}  // namespace vorn::macros::syntax
