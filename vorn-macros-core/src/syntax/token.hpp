#pragma once
// The token model shared by the bridge, the parsers and the code builder.
//
// A Span is an id into the span table that the Rust side of the bridge keeps
// for one macro invocation: id 0 is the call site, id 1 the mixed site, and
// every input token (and a group's open, close and whole spans) has its own.
// Tokens that C++ makes carry the id of whichever input span they belong to,
// so a rebuilt token lands exactly where the user wrote it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorn::macros::syntax {

struct Span {
    std::uint32_t id = 0;

    static constexpr Span call_site() { return Span{0}; }
    static constexpr Span mixed_site() { return Span{1}; }
    friend bool operator==(Span, Span) = default;
};

enum class Delimiter : std::uint8_t { Parenthesis = 0, Brace = 1, Bracket = 2, None = 3 };
enum class Spacing : std::uint8_t { Alone = 0, Joint = 1 };

struct Ident {
    std::string name;  // without the r# prefix
    bool raw = false;
    Span span;
};

struct Punct {
    char ch = 0;
    Spacing spacing = Spacing::Alone;
    Span span;
};

// A literal as it stands in the source (`"a\n"`, `r#"x"#`, `1u8`, `'c'`), or,
// for literals that C++ makes, a string value that the Rust side turns into a
// literal with the compiler's own string-literal constructor.
struct Literal {
    enum class Kind : std::uint8_t { Source = 0, StringValue = 1 };
    Kind kind = Kind::Source;
    std::string text;  // source text, or the string's value
    Span span;

    static Literal source(std::string text, Span span) { return {Kind::Source, std::move(text), span}; }
    static Literal string(std::string value, Span span) {
        return {Kind::StringValue, std::move(value), span};
    }
};

struct TokenTree;
struct QuotedText;

// Template tokens at the call site that quote (syntax/quote.cpp) places as
// one piece: the bridge writes their text, rendered once per template, where
// it would otherwise print every tree (bridge/codec.cpp). Everything else
// that reads trees sees the trees (`expand_text_runs`). It refers to a
// compiled template, which lives as long as the process.
struct TextRun {
    const QuotedText* text;
    Span span;  // always the call site
};

struct TokenStream {
    // Copying and destroying a stream are out of line (token.cpp), as the
    // syntax-tree nodes' members are (ast.hpp): every node holds streams.
    TokenStream() = default;
    TokenStream(std::vector<TokenTree> trees);
    TokenStream(const TokenStream&);
    TokenStream(TokenStream&&) noexcept = default;
    TokenStream& operator=(const TokenStream&);
    TokenStream& operator=(TokenStream&&) noexcept = default;
    ~TokenStream();

    std::vector<TokenTree> trees;

    bool empty() const;
    std::size_t size() const;
    void push(TokenTree tree);
    void extend(TokenStream other);
};

struct Group {
    Delimiter delimiter = Delimiter::Parenthesis;
    TokenStream stream;
    Span span;   // the whole group
    Span open;   // the opening delimiter
    Span close;  // the closing delimiter
};

struct TokenTree : std::variant<Group, Ident, Punct, Literal, TextRun> {
    using variant::variant;

    const Group* group() const { return std::get_if<Group>(this); }
    const Ident* ident() const { return std::get_if<Ident>(this); }
    const Punct* punct() const { return std::get_if<Punct>(this); }
    const Literal* literal() const { return std::get_if<Literal>(this); }
    Group* group() { return std::get_if<Group>(this); }
    Ident* ident() { return std::get_if<Ident>(this); }
    Punct* punct() { return std::get_if<Punct>(this); }
    Literal* literal() { return std::get_if<Literal>(this); }
    const TextRun* text_run() const { return std::get_if<TextRun>(this); }

    // The span of the token; for a group, its whole span.
    Span span() const;
    // Where an error pointing at this token starts and ends (a group: open, close).
    Span first_span() const;
    Span last_span() const;
};

// The trees of a text run and the text the bridge writes for them: names,
// literals and lone punctuation each followed by a space, joint punctuation
// and closing delimiters by nothing (the bridge's own rendering of them).
struct QuotedText {
    TokenStream tokens;
    std::string text;
    std::size_t depth = 0;  // how deep groups nest in `tokens` (0: no group)
};

// `tokens` with every text run replaced by its trees (inside groups too).
TokenStream expand_text_runs(const TokenStream& tokens);
bool has_text_runs(const TokenStream& tokens);

inline bool TokenStream::empty() const {
    return trees.empty();
}
inline std::size_t TokenStream::size() const {
    return trees.size();
}
inline void TokenStream::push(TokenTree tree) {
    trees.push_back(std::move(tree));
}
inline void TokenStream::extend(TokenStream other) {
    if (trees.empty()) {
        trees = std::move(other.trees);
        return;
    }
    trees.insert(trees.end(), std::make_move_iterator(other.trees.begin()),
                 std::make_move_iterator(other.trees.end()));
}

inline Span TokenTree::span() const {
    return std::visit([](const auto& t) { return t.span; }, static_cast<const variant&>(*this));
}
inline Span TokenTree::first_span() const {
    if (auto* g = group()) return g->open;
    return span();
}
inline Span TokenTree::last_span() const {
    if (auto* g = group()) return g->close;
    return span();
}

// A syntax error: one or more messages, each spanning from `start` to `end`.
// Rendered as one `compile_error!` per message at those spans.
struct SyntaxError {
    struct Message {
        std::string text;
        Span start;
        Span end;
    };
    std::vector<Message> messages;

    SyntaxError() = default;
    SyntaxError(std::string text, Span span) : messages{{std::move(text), span, span}} {}
    SyntaxError(std::string text, Span start, Span end) : messages{{std::move(text), start, end}} {}

    // The first message's text (what a test usually wants to see).
    const std::string& message() const { return messages.front().text; }
    void combine(SyntaxError other) {
        for (auto& m : other.messages) messages.push_back(std::move(m));
    }
};

}  // namespace vorn::macros::syntax
