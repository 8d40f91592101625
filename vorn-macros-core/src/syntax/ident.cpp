/*
 * Decides which UTF-8 names count as Rust identifiers, which are keywords, and when a name has to
 * carry the `r#` prefix. The keyword test packs a name into an integer and searches a table sorted
 * at compile time. make_ident combines that test with can_be_raw, which in turn relies on the
 * shape check and its character classes, taken from ICU beyond ASCII. to_string later puts back
 * the prefix that make_ident stripped or decided on.
 */
#include "vorn-macros-core/src/syntax/ident.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace vorn::macros::syntax {

namespace {

constexpr std::array<std::string_view, 52> kKeywords = {
    "Self",   "_",        "abstract", "as",      "async",    "await", "become", "box",    "break",
    "const",  "continue", "crate",    "do",      "dyn",      "else",  "enum",   "extern", "false",
    "final",  "fn",       "for",      "if",      "impl",     "in",    "let",    "loop",   "macro",
    "match",  "mod",      "move",     "mut",     "override", "priv",  "pub",    "ref",    "return",
    "self",   "static",   "struct",   "super",   "trait",    "true",  "try",    "type",   "typeof",
    "unsafe", "unsized",  "use",      "virtual", "where",    "while", "yield",
};

// A name of up to eight bytes packed into an integer (NUL-padded), so that the
// keyword test compares integers instead of strings.
constexpr std::uint64_t pack(std::string_view name) {
    // The first byte lands highest, so "as" becomes 0x6173000000000000.
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        key = (key << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    }
    return key;
}

constexpr auto kKeywordKeys = [] {
    std::array<std::uint64_t, kKeywords.size()> keys{};
    for (std::size_t i = 0; i < kKeywords.size(); ++i) keys[i] = pack(kKeywords[i]);
    std::sort(keys.begin(), keys.end());
    return keys;
}();

bool is_path_keyword(std::string_view name) {
    return name == "crate" || name == "self" || name == "super" || name == "Self";
}

}  // namespace

bool is_keyword(std::string_view name) {
    // pack reads only eight bytes, so without the length test "continued" would match `continue`.
    if (name.empty() || name.size() > 8) return false;
    return std::binary_search(kKeywordKeys.begin(), kKeywordKeys.end(), pack(name));
}

bool is_xid_start(char32_t c) {
    // `_` gives false here; is_ident_shape accepts it as a first character itself.
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_START);
}

bool is_xid_continue(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_CONTINUE);
}

bool is_ident_shape(std::string_view name) {
    if (name.empty() || name == "_") return false;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(name.size());
    bool first = true;
    while (i < length) {
        UChar32 c = 0;
        // U8_NEXT moves `i` past one code point and sets `c` negative on malformed UTF-8, which
        // rejects the name.
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(name.data()), i, length, c);
        if (c < 0) return false;
        const auto ch = static_cast<char32_t>(c);
        if (first ? !(ch == '_' || is_xid_start(ch)) : !is_xid_continue(ch)) return false;
        first = false;
    }
    return true;
}

bool can_be_raw(std::string_view name) {
    return is_ident_shape(name) && !is_path_keyword(name);
}

Ident make_ident(std::string_view name, Span span) {
    // Only the text after the prefix is stored, since to_string adds `r#` itself.
    if (name.starts_with("r#")) return Ident{std::string(name.substr(2)), true, span};
    // "type" becomes raw, while "self" and "_" are keywords that can_be_raw refuses, so they stay
    // plain.
    const bool raw = is_keyword(name) && can_be_raw(name);
    return Ident{std::string(name), raw, span};
}

Ident make_plain_ident(std::string_view name, Span span) {
    return Ident{std::string(name), false, span};
}

std::string to_string(const Ident& ident) {
    return ident.raw ? "r#" + ident.name : ident.name;
}

}  // namespace vorn::macros::syntax
