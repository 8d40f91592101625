/*
 * Turns Rust source text into a nested token stream in one forward pass. The main loop alternates
 * between skipping whitespace and comments and reading one token, with a byte position as the
 * shared cursor. A stack of frames collects the tokens of the delimiters still open: closing one
 * wraps its tokens in a group and hands it to the frame below, so the bottom frame ends up holding
 * the result. Literals are only delimited here; parse_lit_text then checks them and they are
 * stored as source text, so a malformed one is refused while lexing.
 */
#include "vorn-macros-core/src/syntax/lexer.hpp"

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "vorn-core/src/io/utf8.hpp"
#include "vorn-macros-core/src/syntax/ident.hpp"
#include "vorn-macros-core/src/syntax/literal.hpp"

namespace vorn::macros::syntax {

namespace {

// Deeper nesting than this is refused, so that no later recursive walk of the
// tree can exhaust the stack.
constexpr std::size_t kMaxDepth = 256;

// Every entry is ASCII, which lets token() narrow the code point to a char. Quotes, delimiters and
// `_` are absent because token() handles them before it asks.
bool is_op_char(char32_t c) {
    switch (c) {
        case '=':
        case '<':
        case '>':
        case '!':
        case '~':
        case '+':
        case '-':
        case '*':
        case '/':
        case '%':
        case '^':
        case '&':
        case '|':
        case '@':
        case '.':
        case ',':
        case ';':
        case ':':
        case '#':
        case '$':
        case '?':
            return true;
        default:
            return false;
    }
}

// The fixed set Rust treats as whitespace, which a general Unicode test would not match: it has
// the direction marks 0x200E and 0x200F but not the no-break space 0xA0.
bool is_whitespace(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 ||
           c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029;
}

// Identifiers are compared in NFC, as the compiler normalizes them.
std::string nfc(std::string_view name) {
    // ASCII text is already in NFC, so the common case skips ICU.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(name);
    UErrorCode status = U_ZERO_ERROR;
    const ::icu::Normalizer2* normalizer = ::icu::Normalizer2::getNFCInstance(status);
    // An ICU failure is not reported: the name is returned as it was written.
    if (U_FAILURE(status)) return std::string(name);
    const ::icu::UnicodeString normalized = normalizer->normalize(
        ::icu::UnicodeString::fromUTF8(::icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size()))),
        status);
    if (U_FAILURE(status)) return std::string(name);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

// Delimiter::None would map to `}` too, but close() stops before asking about the bottom frame,
// the one that carries None.
char closer_of(Delimiter d) {
    return d == Delimiter::Parenthesis ? ')' : d == Delimiter::Bracket ? ']' : '}';
}

class Lexer {
public:
    // The bottom frame is there from the start, so push() has a target before any delimiter is
    // opened.
    Lexer(std::string_view text, Span span) : text_(text), span_(span) { stack_.push_back(Frame{}); }

    Result<TokenStream, SyntaxError> run() {
        // Trivia goes first, so that blanks or a comment at the end of the text lead to the end
        // test and not to token(). A doc comment there still adds its tokens.
        while (true) {
            VORN_CHECK(skip_trivia());
            if (pos_ >= text_.size()) break;
            VORN_CHECK(token());
        }
        // A delimiter left open leaves its frame behind: `f(a` ends with two frames.
        if (stack_.size() > 1) return fail(error("this file contains an unclosed delimiter"));
        return std::move(stack_.back().stream);
    }

private:
    // An open delimiter and the tokens read inside it so far; close() builds the group from both.
    struct Frame {
        Delimiter delimiter = Delimiter::None;
        TokenStream stream;
    };

    SyntaxError error(std::string message) const { return SyntaxError(std::move(message), span_); }

    // `offset` counts code points, not bytes: on `'é'`, peek(2) is the closing quote although it
    // sits at byte 3. The end of the text gives 0, and so would a NUL character, so 0 alone does
    // not prove the end.
    char32_t peek(std::size_t offset = 0) const {
        std::size_t at = pos_;
        for (std::size_t i = 0; i < offset && at < text_.size(); ++i) {
            std::size_t length = 0;
            core::io::decode_utf8_at(text_, at, length);
            at += length;
        }
        if (at >= text_.size()) return 0;
        std::size_t length = 0;
        return core::io::decode_utf8_at(text_, at, length);
    }
    // The '\0' past the end lets the scanning loops look ahead without a bounds test, since none
    // of them accepts it. Suited to ASCII comparisons only.
    char byte_at(std::size_t at) const { return at < text_.size() ? text_[at] : '\0'; }
    void bump() {
        std::size_t length = 0;
        core::io::decode_utf8_at(text_, pos_, length);
        pos_ += length;
    }
    bool starts(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

    void push(TokenTree tree) { stack_.back().stream.push(std::move(tree)); }

    // `/// x` becomes `#` and a bracket group holding `doc`, `=` and the raw string `r" x"`; an
    // inner comment gets a `!` in between. The body is kept as written, leading space included.
    void push_doc(std::string_view body, bool inner) {
        std::size_t hashes = 0;
        std::size_t run = 0;
        for (const char c : body) {
            // Finds the longest run of a quote and the hashes after it, and fences the body with
            // that many hashes so that nothing inside can close it. For `a"#b` the run reaches 2,
            // giving `r##"a"#b"##`; a body without quotes needs no hashes.
            run = c == '"' ? 1 : (c == '#' && run > 0) ? run + 1 : 0;
            hashes = std::max(hashes, run);
        }
        const std::string fence(hashes, '#');
        TokenStream content;
        content.push(Ident{"doc", false, span_});
        content.push(Punct{'=', Spacing::Alone, span_});
        content.push(Literal::source("r" + fence + "\"" + std::string(body) + "\"" + fence, span_));
        push(Punct{'#', inner ? Spacing::Joint : Spacing::Alone, span_});
        if (inner) push(Punct{'!', Spacing::Alone, span_});
        push(Group{Delimiter::Bracket, std::move(content), span_, span_, span_});
    }

    // Skips whitespace and comments; doc comments become attributes.
    Result<void, SyntaxError> skip_trivia() {
        while (pos_ < text_.size()) {
            const char32_t c = peek();
            // Tested first, so that malformed bytes between tokens get this message and not the
            // one for an unknown token start.
            if (c == core::io::kInvalidCodePoint) return fail(error("stream did not contain valid UTF-8"));
            if (is_whitespace(c)) {
                bump();
            } else if (starts("//")) {
                const std::size_t start = pos_;
                // The newline itself stays for the next round, which skips it as whitespace. On a
                // last line without one, find gives npos and min turns that into the end of the
                // text.
                const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
                const std::string_view comment = text_.substr(start, end - start);
                pos_ = end;
                // Four or more slashes make an ordinary comment, so a ruler line of slashes yields
                // no attribute.
                const bool outer = comment.starts_with("///") && !comment.starts_with("////");
                const bool inner = comment.starts_with("//!");
                if (outer || inner) {
                    const std::string_view body = comment.substr(3);
                    if (body.find('\r') != std::string_view::npos)
                        return fail(error("bare CR not allowed in doc-comment"));
                    push_doc(body, inner);
                }
            } else if (starts("/*")) {
                const std::size_t start = pos_;
                std::size_t depth = 0;
                std::size_t i = pos_;
                while (i < text_.size()) {
                    if (text_.substr(i).starts_with("/*")) {
                        ++depth;
                        i += 2;
                    } else if (text_.substr(i).starts_with("*/")) {
                        --depth;
                        i += 2;
                        if (depth == 0) break;
                    } else {
                        ++i;
                    }
                }
                if (depth != 0) return fail(error("unterminated block comment"));
                pos_ = i;
                const std::string_view comment = text_.substr(start, i - start);
                const bool outer =
                    comment.starts_with("/**") && !comment.starts_with("/***") && comment != "/**/";
                const bool inner = comment.starts_with("/*!");
                if (outer || inner) {
                    const std::string_view body = comment.substr(3, comment.size() - 5);
                    if (body.find('\r') != std::string_view::npos)
                        return fail(error("bare CR not allowed in block doc-comment"));
                    push_doc(body, inner);
                }
            } else {
                break;
            }
        }
        return {};
    }

    // Expects pos_ on the first character of a token. Each successful path moves pos_ forward,
    // which is what lets the loop in run() end.
    Result<void, SyntaxError> token() {
        const char32_t c = peek();
        switch (c) {
            case '(':
                return open(Delimiter::Parenthesis);
            case '[':
                return open(Delimiter::Bracket);
            case '{':
                return open(Delimiter::Brace);
            case ')':
            case ']':
            case '}':
                return close(static_cast<char>(c));
            case '"':
                return quoted(pos_, 0, '"');
            case '\'':
                return quote_or_lifetime();
            default:
                break;
        }
        if (c >= '0' && c <= '9') return number();
        // Names and prefixed literals such as `br"x"` start alike, so the choice is made after the
        // name has been read.
        if (c == '_' || is_xid_start(c)) return ident_or_prefixed();
        if (is_op_char(c)) {
            bump();
            const bool joint = pos_ < text_.size() && is_op_char(peek()) && !starts("//") && !starts("/*");
            push(Punct{static_cast<char>(c), joint ? Spacing::Joint : Spacing::Alone, span_});
            return {};
        }
        // The length of the whole code point is needed so that the message does not quote part of
        // a multi-byte character.
        std::size_t length = 0;
        core::io::decode_utf8_at(text_, pos_, length);
        return fail(error(fmt::format("unknown start of token: {}", text_.substr(pos_, length))));
    }

    Result<void, SyntaxError> open(Delimiter delimiter) {
        // The stack size includes the bottom frame, so 256 delimiters may be open at once; opening
        // the 257th finds a size of 257 and is refused.
        if (stack_.size() > kMaxDepth) return fail(error("delimiters nested too deeply"));
        ++pos_;
        stack_.push_back(Frame{delimiter, {}});
        return {};
    }

    Result<void, SyntaxError> close(char closer) {
        if (stack_.size() == 1) return fail(error(fmt::format("unexpected closing delimiter: `{}`", closer)));
        if (closer_of(stack_.back().delimiter) != closer)
            return fail(error(fmt::format("mismatched closing delimiter: `{}`", closer)));
        ++pos_;
        // The frame must come off the stack before the push, because push() writes to the top
        // frame and the group belongs to the enclosing one.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        push(Group{frame.delimiter, std::move(frame.stream), span_, span_, span_});
        return {};
    }

    // Scans an identifier at pos_ and returns its text.
    std::string_view scan_ident() {
        // The first character is taken unchecked: callers have already tested that it can start an
        // identifier. The returned view is the spelling in the source, before NFC.
        const std::size_t start = pos_;
        bump();
        while (pos_ < text_.size()) {
            const char32_t c = peek();
            if (c == core::io::kInvalidCodePoint || !is_xid_continue(c)) break;
            bump();
        }
        return text_.substr(start, pos_ - start);
    }

    // An optional suffix right after a literal.
    void scan_suffix() {
        if (pos_ >= text_.size()) return;
        const char32_t c = peek();
        if (c == '_' || is_xid_start(c)) scan_ident();
    }

    // `start` is the first byte of the literal including any prefix, and pos_ is just past its
    // body. The parsed value is discarded; only its success counts, and the token keeps the source
    // spelling.
    Result<void, SyntaxError> finish_literal(std::size_t start) {
        scan_suffix();
        const std::string_view text = text_.substr(start, pos_ - start);
        auto checked = parse_lit_text(text, span_);
        if (!checked) return fail(std::move(checked).error());
        push(Literal::source(std::string(text), span_));
        return {};
    }

    // A cooked literal whose quote is at pos_ + prefix.
    Result<void, SyntaxError> quoted(std::size_t start, std::size_t prefix, char quote) {
        // Stepping by bytes is enough, since quotes, backslashes and newlines are ASCII and do not
        // occur inside a multi-byte UTF-8 sequence.
        pos_ = start + prefix + 1;
        while (true) {
            if (pos_ >= text_.size()) {
                return fail(error(quote == '"' ? "unterminated double quote string"
                                               : "unterminated character literal"));
            }
            const char c = text_[pos_];
            if (c == '\\') {
                // The escaped character is passed over unseen, so `\"` does not close the string.
                // A backslash at the very end moves pos_ beyond the text, which the test at the
                // top of the loop catches.
                pos_ += 2;
                continue;
            }
            // Keeps a stray `'` from swallowing the lines below it; strings, by contrast, may span
            // lines.
            if (quote == '\'' && c == '\n') return fail(error("unterminated character literal"));
            ++pos_;
            if (c == quote) break;
        }
        return finish_literal(start);
    }

    // A raw literal whose `r` is at pos_ + prefix.
    Result<void, SyntaxError> raw(std::size_t start, std::size_t prefix) {
        pos_ = start + prefix + 1;
        std::size_t hashes = 0;
        while (byte_at(pos_) == '#') ++pos_, ++hashes;
        if (hashes > 255)
            return fail(error("too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols"));
        if (byte_at(pos_) != '"')
            return fail(error("found invalid character; only `#` is allowed in raw string delimitation"));
        // The literal ends at the first quote followed by as many hashes as opened it: in
        // `r#"a"b"#` the quote after `a` is passed over. Backslashes have no meaning here.
        const std::string terminator = "\"" + std::string(hashes, '#');
        const std::size_t close = text_.find(terminator, pos_ + 1);
        if (close == std::string_view::npos) return fail(error("unterminated raw string"));
        pos_ = close + terminator.size();
        return finish_literal(start);
    }

    Result<void, SyntaxError> quote_or_lifetime() {
        // The two characters after the quote decide: `'a'` has a quote in third place and is a
        // character, `'a` and `'ab` do not and are lifetimes. `'\n'` starts with a backslash, so
        // it goes to quoted().
        const char32_t next = peek(1);
        const bool ident_start =
            next == '_' || (next != core::io::kInvalidCodePoint && next != 0 && is_xid_start(next));
        if (ident_start && peek(2) != '\'') {
            // A lifetime or label: `'a`, `'static`, `'r#a`.
            ++pos_;
            bool is_raw = false;
            // `r#` is taken as the raw marker only if an identifier can start after it; otherwise
            // the lifetime is `'r` and the `#` is left for the next token.
            if (byte_at(pos_) == 'r' && byte_at(pos_ + 1) == '#') {
                const char32_t after = [&] {
                    std::size_t length = 0;
                    return pos_ + 2 < text_.size() ? core::io::decode_utf8_at(text_, pos_ + 2, length)
                                                   : char32_t{0};
                }();
                if (after == '_' ||
                    (after != core::io::kInvalidCodePoint && after != 0 && is_xid_start(after))) {
                    is_raw = true;
                    pos_ += 2;
                }
            }
            const std::string_view name = scan_ident();
            // Input such as `'ab'` arrives here as the lifetime `ab`; the quote behind it shows
            // that a character was meant.
            if (byte_at(pos_) == '\'') return fail(error("character literal may only contain one codepoint"));
            if (is_raw && !can_be_raw(name))
                return fail(error(fmt::format("`{}` cannot be a raw lifetime", name)));
            // A lifetime is two tokens, and Joint ties the quote to the identifier after it.
            push(Punct{'\'', Spacing::Joint, span_});
            push(Ident{nfc(name), is_raw, span_});
            return {};
        }
        if (next >= '0' && next <= '9' && peek(2) != '\'') {
            return fail(error("lifetimes cannot start with a number"));
        }
        return quoted(pos_, 0, '\'');
    }

    Result<void, SyntaxError> number() {
        const std::size_t start = pos_;
        // Underscores pass as digits. Octal and binary accept 0 to 9 here, so `0b12` is scanned
        // whole and parse_number can then reject the `2`.
        auto digit = [&](std::size_t at, bool hex) {
            const char c = byte_at(at);
            return (c >= '0' && c <= '9') || c == '_' ||
                   (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        };
        const char base = byte_at(pos_ + 1);
        if (byte_at(pos_) == '0' && (base == 'x' || base == 'o' || base == 'b')) {
            pos_ += 2;
            while (digit(pos_, base == 'x')) ++pos_;
            return finish_literal(start);
        }
        while (digit(pos_, false)) ++pos_;
        // A fraction: `1.5`, or `1.` when no field, method or range follows.
        if (byte_at(pos_) == '.') {
            const std::size_t after = pos_ + 1;
            // Decoded as a code point because a field or method name may start with a non-ASCII
            // letter. `1..2` and `1.max(2)` leave the dot to the next token, while `1.` before a
            // space or `)` keeps it.
            char32_t next = 0;
            if (after < text_.size()) {
                std::size_t length = 0;
                next = core::io::decode_utf8_at(text_, after, length);
            }
            if (next >= '0' && next <= '9') {
                ++pos_;
                while (digit(pos_, false)) ++pos_;
            } else if (next != '.' && next != '_' &&
                       !(next != core::io::kInvalidCodePoint && next != 0 && is_xid_start(next))) {
                ++pos_;
                return finish_literal_plain(start);
            }
        }
        if (byte_at(pos_) == 'e' || byte_at(pos_) == 'E') {
            std::size_t at = pos_ + 1;
            if (byte_at(at) == '+' || byte_at(at) == '-') ++at;
            std::size_t digits_end = at;
            while (digit(digits_end, false)) ++digits_end;
            // `1e+` goes on from here too; parse_number then refuses it for having no exponent
            // digit.
            if (digits_end > at || byte_at(pos_ + 1) == '+' || byte_at(pos_ + 1) == '-')
                pos_ = digits_end;
            else {
                // `1e` with no exponent digits: an error, unless the `e` starts a
                // suffix that finish_literal will reject anyway.
                pos_ = at;
                return fail(error("expected at least one digit in exponent"));
            }
        }
        return finish_literal(start);
    }

    // A literal that ended with a bare `.` (no suffix possible).
    Result<void, SyntaxError> finish_literal_plain(std::size_t start) {
        const std::string_view text = text_.substr(start, pos_ - start);
        auto checked = parse_lit_text(text, span_);
        if (!checked) return fail(std::move(checked).error());
        push(Literal::source(std::string(text), span_));
        return {};
    }

    // Reads the name first, then looks at the byte touching it: a quote or `#` there makes the
    // name a prefix, anything else a plain identifier.
    Result<void, SyntaxError> ident_or_prefixed() {
        const std::size_t start = pos_;
        const std::string_view name = scan_ident();
        const char next = byte_at(pos_);
        if (name == "r" && next == '#') {
            const char after = byte_at(pos_ + 1);
            // `r#"` and `r##` can only open a raw string; an identifier start after `r#` means a
            // raw identifier.
            if (after == '"' || after == '#') return raw(start, 0);
            char32_t c = 0;
            if (pos_ + 1 < text_.size()) {
                std::size_t length = 0;
                c = core::io::decode_utf8_at(text_, pos_ + 1, length);
            }
            if (c == '_' || (c != core::io::kInvalidCodePoint && c != 0 && is_xid_start(c))) {
                // Steps over the `#`, so raw_name holds the bare name and the token's flag records
                // that it was raw.
                pos_ += 1;
                const std::string_view raw_name = scan_ident();
                if (!can_be_raw(raw_name))
                    return fail(error(fmt::format("`{}` cannot be a raw identifier", raw_name)));
                push(Ident{nfc(raw_name), true, span_});
                return {};
            }
            return fail(error("prefix `r` is unknown"));
        }
        // size() - 1 is the index of the `r`: 0 for `r`, 1 for `br` and `cr`.
        if ((name == "r" || name == "br" || name == "cr") && next == '"') return raw(start, name.size() - 1);
        if ((name == "br" || name == "cr") && next == '#') return raw(start, name.size() - 1);
        if ((name == "b" || name == "c") && next == '"') return quoted(start, 1, '"');
        if (name == "b" && next == '\'') return quoted(start, 1, '\'');
        // Rust reserves unknown prefixes since its 2021 edition, so `foo"x"` and `a#b` are errors
        // and not two tokens; a space between the parts avoids this.
        if (next == '"' || next == '\'' || next == '#')
            return fail(error(fmt::format("prefix `{}` is unknown", name)));
        push(Ident{nfc(name), false, span_});
        return {};
    }

    // A view, not a copy: the text must outlive the lexer. Names and literals are copied into
    // strings when their tokens are built.
    std::string_view text_;
    Span span_;
    std::size_t pos_ = 0;
    std::vector<Frame> stack_;
};

}  // namespace

Result<TokenStream, SyntaxError> lex(std::string_view text, Span span) {
    return Lexer(text, span).run();
}

}  // namespace vorn::macros::syntax
