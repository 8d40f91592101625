#pragma once
// Literal values: the meaning of a literal token's source text.
//
//   auto lit = parse_lit(token);           // Lit, or a SyntaxError at the token
//   if (auto* s = std::get_if<LitStr>(&lit->value)) use(s->value);
//
// Every escape of the language is decoded (`\n \r \t \\ \0 \' \" \x7F
// \u{10FFFF}`, line continuations), raw strings are taken verbatim, and
// invalid literals (a `\x80` in a string, a surrogate `\u{D800}`, an
// unterminated quote) are errors. Suffixes are kept (`1u8` -> "u8").

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::syntax {

template <class T>
using ParseResult = Result<T, SyntaxError>;

struct LitStr {
    std::string value;  // after escape processing, UTF-8
    std::string suffix;
    Span span;

    // The value lexed as Rust tokens, every token spanned with the literal's
    // span (for attribute values like `try_from = "i64"`).
    ParseResult<TokenStream> tokens() const;
    // Lexes the value and parses all of it as T (Type, Path, Expr, ...); any
    // error is reported at the literal. Defined in syntax/parse.hpp.
    template <class T>
    ParseResult<T> parse() const;

    // A fresh string literal token with this value and span.
    Literal token() const;
};

struct LitByteStr {
    std::vector<std::uint8_t> value;
    std::string suffix;
    Span span;
};

struct LitCStr {
    std::vector<std::uint8_t> value;  // without the terminating NUL
    std::string suffix;
    Span span;
};

struct LitByte {
    std::uint8_t value = 0;
    std::string suffix;
    Span span;
};

struct LitChar {
    char32_t value = 0;
    std::string suffix;
    Span span;
};

struct LitInt {
    std::string digits;  // base-10 digits of the value, no underscores or prefix ("-" first if negative)
    std::string suffix;  // "u8", "usize", "" ...
    Span span;
    std::string text;  // the source text

    // The value if it fits T (any integer type); else an error at the literal
    // ("number too large to fit in target type").
    template <class T>
    ParseResult<T> base10_parse() const;
    // The magnitude, if it fits 128 bits.
    std::optional<unsigned __int128> value() const;
    bool negative() const { return !digits.empty() && digits[0] == '-'; }
};

struct LitFloat {
    std::string digits;  // the number without underscores or suffix
    std::string suffix;  // "f32", "f64", ""
    Span span;
    std::string text;

    std::optional<double> value() const;
};

struct LitBool {
    bool value = false;
    Span span;
};

struct Lit {
    std::variant<LitStr, LitByteStr, LitCStr, LitByte, LitChar, LitInt, LitFloat, LitBool> value;

    Span span() const;
    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }
};

// Interprets the source text of a literal (`"a\\n"`, `0x1Fu8`, `'c'`, `-1`).
ParseResult<Lit> parse_lit_text(std::string_view text, Span span);
// Interprets a literal token. A StringValue literal (made on the C++ side) is
// a LitStr with that value.
ParseResult<Lit> parse_lit(const Literal& literal);

// Builders of literal tokens.
Literal make_string_literal(std::string value, Span span);  // same as Literal::string
Literal make_int_literal(unsigned __int128 value, std::string_view suffix, Span span);  // `3usize`, `0`
Literal make_signed_int_literal(__int128 value, std::string_view suffix, Span span);  // `-1i64` as one token
Literal make_byte_string_literal(const std::vector<std::uint8_t>& value, Span span);  // `b"..."`
Literal make_char_literal(char32_t value, Span span);

// Literal values as tokens (a LitStr as a string-value literal; the others
// in their canonical source form; a LitBool as an identifier).
void to_tokens(const LitStr& lit, TokenStream& out);
void to_tokens(const LitByteStr& lit, TokenStream& out);
void to_tokens(const LitCStr& lit, TokenStream& out);
void to_tokens(const LitByte& lit, TokenStream& out);
void to_tokens(const LitChar& lit, TokenStream& out);
void to_tokens(const LitInt& lit, TokenStream& out);
void to_tokens(const LitFloat& lit, TokenStream& out);
void to_tokens(const LitBool& lit, TokenStream& out);
void to_tokens(const Lit& lit, TokenStream& out);

// Rust `{:?}` form of a string: quoted, with `\"`, `\\`, `\n`, `\t`, `\r`,
// `\0` and `\u{..}` for other control characters. This is also the source
// text of a string literal with that value.
std::string escape_debug_string(std::string_view value);

template <class T>
ParseResult<T> LitInt::base10_parse() const {
    auto v = value();
    if (!v) return fail(SyntaxError("number too large to fit in target type", span));
    if (negative()) {
        if constexpr (std::is_signed_v<T>) {
            const auto limit = static_cast<unsigned __int128>(std::numeric_limits<T>::max()) + 1;
            if (*v > limit) return fail(SyntaxError("number too large to fit in target type", span));
            if (*v == limit) return std::numeric_limits<T>::min();
            return static_cast<T>(-static_cast<__int128>(*v));
        } else {
            return fail(SyntaxError("invalid digit found in string", span));
        }
    }
    if (*v > static_cast<unsigned __int128>(std::numeric_limits<T>::max()))
        return fail(SyntaxError("number too large to fit in target type", span));
    return static_cast<T>(*v);
}

}  // namespace vorn::macros::syntax
