#pragma once
// Helpers for the derive tests: items parsed from source text with a distinct
// span on every token (so an error's span can be read back as the source it
// covers), and token streams in a canonical text form for comparing
// expansions.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/literal.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::derives::testing {

struct ParsedItem {
    syntax::TokenStream tokens;  // as parsed, every token with its own span
    std::optional<syntax::DeriveInput> input;
    std::string error;  // why lexing or parsing failed
};

inline void number_spans(syntax::TokenStream& tokens, std::uint32_t& next) {
    for (syntax::TokenTree& tree : tokens.trees) {
        if (syntax::Group* group = tree.group()) {
            group->span = syntax::Span{next++};
            group->open = syntax::Span{next++};
            number_spans(group->stream, next);
            group->close = syntax::Span{next++};
        } else if (syntax::Ident* ident = tree.ident()) {
            ident->span = syntax::Span{next++};
        } else if (syntax::Punct* punct = tree.punct()) {
            punct->span = syntax::Span{next++};
        } else if (syntax::Literal* literal = tree.literal()) {
            literal->span = syntax::Span{next++};
        }
    }
}

inline ParsedItem parse_item(std::string_view source) {
    ParsedItem out;
    auto lexed = syntax::lex(source, syntax::Span::call_site());
    if (!lexed) {
        out.error = lexed.error().message();
        return out;
    }
    out.tokens = std::move(lexed).value();
    std::uint32_t next = 2;
    number_spans(out.tokens, next);
    auto parsed = syntax::parse_all<syntax::DeriveInput>(out.tokens);
    if (!parsed) {
        out.error = parsed.error().message();
        return out;
    }
    out.input = std::move(parsed).value();
    return out;
}

inline std::string delimiter_text(syntax::Delimiter delimiter, bool open) {
    switch (delimiter) {
        case syntax::Delimiter::Parenthesis:
            return open ? "(" : ")";
        case syntax::Delimiter::Brace:
            return open ? "{" : "}";
        case syntax::Delimiter::Bracket:
            return open ? "[" : "]";
        case syntax::Delimiter::None:
            return "";
    }
    return "";
}

inline std::string literal_text(const syntax::Literal& literal) {
    if (literal.kind == syntax::Literal::Kind::StringValue) return syntax::escape_debug_string(literal.text);
    return literal.text;
}

// Each token's text with the span it carries, groups as their delimiters.
inline void flatten(const syntax::TokenStream& tokens,
                    std::vector<std::pair<syntax::Span, std::string>>& out) {
    for (const syntax::TokenTree& tree : tokens.trees) {
        if (const syntax::Group* group = tree.group()) {
            out.emplace_back(group->open, delimiter_text(group->delimiter, true));
            flatten(group->stream, out);
            out.emplace_back(group->close, delimiter_text(group->delimiter, false));
        } else if (const syntax::Ident* ident = tree.ident()) {
            out.emplace_back(ident->span, (ident->raw ? "r#" : "") + ident->name);
        } else if (const syntax::Punct* punct = tree.punct()) {
            out.emplace_back(punct->span, std::string(1, punct->ch));
        } else if (const syntax::Literal* literal = tree.literal()) {
            out.emplace_back(literal->span, literal_text(*literal));
        }
    }
}

inline std::string without_blanks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\t') out += c;
    return out;
}

// The source an error covers, from its start token to its end token, with
// blanks removed ("#[vorn(transparent)]").
inline std::string spanned_text(const ParsedItem& item, const syntax::SyntaxError& error) {
    std::vector<std::pair<syntax::Span, std::string>> pieces;
    flatten(item.tokens, pieces);
    const auto& message = error.messages.front();
    std::size_t first = pieces.size(), last = pieces.size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].first == message.start && first == pieces.size()) first = i;
        if (pieces[i].first == message.end) last = i;
    }
    if (first == pieces.size() || last == pieces.size() || last < first) return "<span not in the item>";
    std::string out;
    for (std::size_t i = first; i <= last; ++i) out += pieces[i].second;
    return without_blanks(out);
}

// A token stream as one line of space-separated tokens, commas before a
// closing delimiter or a `{` dropped (trailing commas mean nothing), so that
// expansions compare with expected code regardless of layout.
inline void joint_flags(const syntax::TokenStream& tokens, std::vector<bool>& out) {
    for (const syntax::TokenTree& tree : tokens.trees) {
        if (const syntax::Group* group = tree.group()) {
            out.push_back(false);
            joint_flags(group->stream, out);
            out.push_back(false);
        } else if (const syntax::Punct* punct = tree.punct()) {
            out.push_back(punct->spacing == syntax::Spacing::Joint);
        } else {
            out.push_back(false);
        }
    }
}

inline std::string canonical(const syntax::TokenStream& tokens) {
    std::vector<std::pair<syntax::Span, std::string>> pieces;
    flatten(tokens, pieces);
    std::vector<bool> joint;
    joint_flags(tokens, joint);
    // Joint puncts that form `::`, `->`, `=>` and lifetimes are glued, so a
    // path separator split in two shows; other spacing is layout.
    std::vector<std::pair<std::string, bool>> kept;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string& text = pieces[i].second;
        if (text.empty()) continue;
        if (text == "," && i + 1 < pieces.size()) {
            const std::string& next = pieces[i + 1].second;
            if (next == ")" || next == "]" || next == "}" || next == "{" || next == ">") continue;
        }
        kept.emplace_back(text, joint[i]);
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& [text, joint] = kept[i];
        out += text;
        if (i + 1 == kept.size()) break;
        const std::string& next = kept[i + 1].first;
        bool glued = joint && (text == "'" || (text == ":" && next == ":") || (text == "-" && next == ">") ||
                               (text == "=" && next == ">"));
        if (!glued) out += ' ';
    }
    return out;
}

inline std::string canonical(std::string_view source) {
    auto lexed = syntax::lex(source, syntax::Span::call_site());
    if (!lexed) return "<expected code does not lex: " + lexed.error().message() + ">";
    return canonical(*lexed);
}

}  // namespace vorn::macros::derives::testing
