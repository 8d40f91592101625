#pragma once
// The parse cursor and the parser entry points.
//
//   ParseResult<Foo> parse_foo(ParseStream& input) {
//       VORN_TRY(Ident key, input.parse_ident());        // "expected identifier"
//       VORN_TRY(Span eq, input.expect_punct("="));      // "expected `=`"
//       VORN_TRY(LitStr value, input.parse_lit_str());   // "expected string literal"
//       ...
//   }
//   auto foo = parse_all<Foo>(tokens);                    // leftovers: "unexpected token"
//
// A ParseStream walks a token stream the way rustc's parser does. Invisible
// (None-delimited) groups, which declarative macros put around `$x:ty` and
// `$e:expr` fragments, are transparent to token-level peeking and parsing
// (`peek_ident`, `expect_punct`, ...); the type and expression parsers take
// such a group as one unit. An error raised at the end of the input reads
// "unexpected end of input, " + message and points at the closing delimiter of
// the enclosing group, or at the call site at the top level.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/literal.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::syntax {

namespace detail {
struct Buffer;
}

// The tokens a parsed node was read from: a range of the parser's input,
// shared with it rather than copied, so that nodes nested inside one another
// (a chain of method calls, of binary operators) cost nothing for the tokens
// they have in common and parsing stays linear. Read as a TokenStream, the
// range is copied out on first use and kept. A range can also own a stream
// (for nodes made by code).
class TokenRange {
public:
    TokenRange() = default;
    TokenRange(TokenStream tokens) : copied_(std::make_shared<const TokenStream>(std::move(tokens))) {}
    TokenRange(std::shared_ptr<const detail::Buffer> buffer, std::size_t begin, std::size_t end)
        : buffer_(std::move(buffer)), begin_(begin), end_(end) {}

    const TokenStream& stream() const;
    operator const TokenStream&() const { return stream(); }
    bool empty() const { return stream().empty(); }
    const std::vector<TokenTree>& trees() const { return stream().trees; }

private:
    mutable std::shared_ptr<const detail::Buffer> buffer_;  // released once copied out
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    mutable std::shared_ptr<const TokenStream> copied_;
};

// A lifetime `'a`: the apostrophe (a Joint punct) and the identifier.
struct Lifetime {
    Span apostrophe;
    Ident ident;
};

class ParseStream {
public:
    // A cursor over `tokens`, which must outlive the cursor and every cursor
    // made from it. `end` is where errors at the end of the input point.
    explicit ParseStream(const TokenStream& tokens, Span end = Span::call_site());
    // A cursor would outlive a temporary stream.
    explicit ParseStream(TokenStream&&, Span = Span::call_site()) = delete;

    bool is_empty() const;
    // The span of the next token (looking through invisible groups), or the
    // end span.
    Span span() const;
    // The span of the last token consumed (the stream's start span if none).
    Span prev_span() const;
    Span end_span() const { return end_; }

    // An error at the next token; at the end of the input the message gets
    // the "unexpected end of input, " prefix.
    SyntaxError error(std::string_view message) const;

    // Peeking, through invisible groups. `op` is one or more punctuation
    // characters ("," "::" "->" "=>" "..="); a multi-character operator
    // matches only Joint-spaced puncts.
    bool peek_punct(std::string_view op) const;
    bool peek_punct2(std::string_view op) const;  // the token after the next
    bool peek_ident() const;                      // a non-keyword (or raw) identifier
    bool peek_any_ident() const;                  // any identifier, keywords too
    bool peek_keyword(std::string_view keyword) const;
    bool peek_lifetime() const;
    bool peek_literal() const;  // a literal token or `true`/`false`
    bool peek_group(Delimiter delimiter) const;
    // The next token tree without descending into invisible groups (null at end).
    const TokenTree* peek_tree() const;
    // Peeks the next token through invisible groups (null at end or at a
    // group of another delimiter).
    const Ident* peek_ident_token() const;
    const Punct* peek_punct_token() const;
    const Literal* peek_literal_token() const;

    // Consuming parsers, each failing with the wording shown.
    ParseResult<Ident> parse_ident();                        // "expected identifier"
    ParseResult<Ident> parse_any_ident();                    // keywords accepted
    ParseResult<Ident> expect_keyword(std::string_view kw);  // "expected `kw`"
    ParseResult<Span> expect_punct(std::string_view op);     // "expected `op`"; span of the first char
    ParseResult<Literal> parse_literal_token();              // "expected literal"
    ParseResult<Lit> parse_lit();                            // "expected literal"
    ParseResult<LitStr> parse_lit_str();                     // "expected string literal"
    ParseResult<LitInt> parse_lit_int();                     // "expected integer literal"
    ParseResult<LitBool> parse_lit_bool();                   // "expected boolean literal"
    // An `'a` lifetime: its apostrophe span and identifier.
    ParseResult<Lifetime> parse_lifetime();  // "expected lifetime"
    // One whole token tree; an invisible group is returned as the group.
    ParseResult<TokenTree> parse_token_tree();  // "unexpected end of input, expected token tree"
    // A group with this delimiter (looking through invisible groups) and a
    // cursor over its content, whose end span is the group's close span.
    struct GroupContent;
    ParseResult<GroupContent> parse_group(Delimiter delimiter);  // "expected parentheses" etc.
    // If the next tree is an invisible group, enters it: returns a cursor over
    // its content and advances past the group.
    std::optional<GroupContent> parse_invisible_group();

    // The remaining tokens (consumes them).
    TokenStream parse_rest();
    // Fails with "unexpected token" at the next token unless empty.
    ParseResult<void> expect_end() const;

    // Speculative parsing: parse on a fork, then advance_to(fork) on success.
    ParseStream fork() const { return *this; }
    void advance_to(const ParseStream& fork) { pos_ = fork.pos_, prev_ = fork.prev_; }
    // The tokens between this cursor and a fork that went further.
    TokenStream tokens_until(const ParseStream& later) const;
    // The same, shared with the input instead of copied.
    TokenRange range_until(const ParseStream& later) const;

    // Bounds the recursion of the tree parsers: enter() fails with "nested
    // too deeply" past a fixed depth; every successful enter() is paired with
    // a leave() (see NestingGuard).
    ParseResult<void> enter();
    void leave();
    // Bounds the operator and postfix chains of one input (`a.b().c()…`,
    // `a + b + …`), which the parsers build in loops but which nest in the
    // tree, so that destroying or copying it cannot exhaust the stack: fails
    // with "expression too long" past a fixed total.
    ParseResult<void> count_link();

    // Generic parse through the Parse<T> trait below.
    template <class T>
    ParseResult<T> parse();

private:
    ParseStream(std::shared_ptr<const detail::Buffer> buffer, std::size_t begin, std::size_t end,
                Span end_span, Span prev);
    friend struct detail::Buffer;
    std::size_t skip_none(std::size_t pos) const;  // descend into invisible groups at pos
    std::shared_ptr<const detail::Buffer> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_pos_ = 0;
    Span end_;
    Span prev_;
};

// enter()/leave() as a scope: `VORN_TRY(NestingGuard guard, NestingGuard::enter(input));`
class NestingGuard {
public:
    static ParseResult<NestingGuard> enter(ParseStream& input) {
        VORN_CHECK(input.enter());
        return NestingGuard(&input);
    }
    NestingGuard(NestingGuard&& other) noexcept : input_(other.input_) { other.input_ = nullptr; }
    NestingGuard& operator=(NestingGuard&&) = delete;
    ~NestingGuard() {
        if (input_) input_->leave();
    }

private:
    explicit NestingGuard(ParseStream* input) : input_(input) {}
    ParseStream* input_;
};

struct ParseStream::GroupContent {
    const Group* group;  // the group itself (its spans and delimiter)
    ParseStream content;
};

// Parse<T>::parse(ParseStream&) is how generic code parses a T; ast.hpp
// specialises it for every syntax node, literal.hpp's types are below.
template <class T>
struct Parse;

template <class T>
ParseResult<T> ParseStream::parse() {
    return Parse<T>::parse(*this);
}

// Parses all of `tokens` as T; leftovers give "unexpected token".
template <class T>
ParseResult<T> parse_all(const TokenStream& tokens, Span end = Span::call_site()) {
    ParseStream input(tokens, end);
    VORN_TRY(T value, Parse<T>::parse(input));
    VORN_CHECK(input.expect_end());
    return value;
}

template <class T>
ParseResult<T> LitStr::parse() const {
    VORN_TRY(TokenStream tokens, this->tokens());
    auto parsed = parse_all<T>(tokens, span);
    if (!parsed) {
        // The tokens all carry the literal's span; keep the parser's message.
        return fail(SyntaxError(parsed.error().message(), span));
    }
    return std::move(parsed).value();
}

template <>
struct Parse<Ident> {
    static ParseResult<Ident> parse(ParseStream& input) { return input.parse_ident(); }
};
template <>
struct Parse<LitStr> {
    static ParseResult<LitStr> parse(ParseStream& input) { return input.parse_lit_str(); }
};
template <>
struct Parse<LitInt> {
    static ParseResult<LitInt> parse(ParseStream& input) { return input.parse_lit_int(); }
};
template <>
struct Parse<LitBool> {
    static ParseResult<LitBool> parse(ParseStream& input) { return input.parse_lit_bool(); }
};
template <>
struct Parse<Lit> {
    static ParseResult<Lit> parse(ParseStream& input) { return input.parse_lit(); }
};
template <>
struct Parse<TokenStream> {
    static ParseResult<TokenStream> parse(ParseStream& input) { return input.parse_rest(); }
};

// A list of T separated by punctuation (usually `,`), keeping the separators
// for re-emission. puncts.size() is values.size() or values.size() - 1.
template <class T>
struct Punctuated {
    std::vector<T> values;
    std::vector<Punct> puncts;

    bool empty() const { return values.empty(); }
    std::size_t size() const { return values.size(); }
    bool trailing_punct() const { return !values.empty() && puncts.size() == values.size(); }
    auto begin() const { return values.begin(); }
    auto end() const { return values.end(); }
    // Appends a value, adding a separator before it if needed.
    void push(T value, Punct separator = Punct{',', Spacing::Alone, Span::call_site()}) {
        if (puncts.size() < values.size()) puncts.push_back(separator);
        values.push_back(std::move(value));
    }
};

// Parses `T (sep T)* sep?` until the end of `input` (syn's parse_terminated).
// `sep` is a single punctuation character.
template <class T>
ParseResult<Punctuated<T>> parse_terminated(ParseStream& input,
                                            const std::function<ParseResult<T>(ParseStream&)>& parse_one,
                                            char sep = ',') {
    Punctuated<T> list;
    const char op[2] = {sep, 0};
    while (!input.is_empty()) {
        VORN_TRY(T value, parse_one(input));
        list.values.push_back(std::move(value));
        if (input.is_empty()) break;
        Span at = input.span();
        VORN_CHECK(input.expect_punct(op));
        list.puncts.push_back(Punct{sep, Spacing::Alone, at});
    }
    return list;
}
template <class T>
ParseResult<Punctuated<T>> parse_terminated(ParseStream& input, char sep = ',') {
    return parse_terminated<T>(
        input, [](ParseStream& in) { return Parse<T>::parse(in); }, sep);
}

// An error spanning the given tokens (first to last token; the call site
// when empty), as syn's Error::new_spanned.
SyntaxError error_spanned(const TokenStream& tokens, std::string message);

}  // namespace vorn::macros::syntax
