/*
 * Renders token trees as text and compares token trees without looking at spans. Printing walks a
 * stream in order, recursing into groups, and decides after each tree whether a space follows by
 * looking at that tree and its right neighbour. Comparison walks two streams in step and stops at
 * the first difference. Both work on plain trees, so the public functions expand text runs before
 * handing over to the recursive helpers.
 */
#include "vorn-macros-core/src/syntax/print.hpp"

#include "vorn-macros-core/src/syntax/ident.hpp"
#include "vorn-macros-core/src/syntax/literal.hpp"

namespace vorn::macros::syntax {

namespace {

bool is_punct_char(const TokenTree& tree, char c) {
    const Punct* p = tree.punct();
    return p && p->ch == c;
}

bool is_group(const TokenTree& tree, Delimiter d) {
    const Group* g = tree.group();
    return g && g->delimiter == d;
}

// Whether the printer puts a space between two adjacent trees (the first not
// a Joint punct), following the compiler's token printer.
bool space_between(const TokenTree& a, const TokenTree& b) {
    // A `,`, `;` or `.` hugs the tree before it except when that tree is a punct: `a,` but `> ,`.
    const bool a_punct = a.punct() != nullptr;
    // `x.y`, `tup.0`
    if (is_punct_char(a, '.') && b.punct() == nullptr) return false;
    // `$e`
    if (is_punct_char(a, '$') && b.ident()) return false;
    // `foo,` `x;` `x.y`
    if (!a_punct && (is_punct_char(b, ',') || is_punct_char(b, ';') || is_punct_char(b, '.'))) return false;
    // `f(3)`, `fn(x)`, `Self()`, `pub(crate)`, but `if (a)`
    if (const Ident* ident = a.ident(); ident && is_group(b, Delimiter::Parenthesis)) {
        // A raw identifier is a plain name even when spelled like a keyword, so `r#match(x)` gets
        // no space.
        if (ident->raw || !is_keyword(ident->name) || ident->name == "fn" || ident->name == "Self" ||
            ident->name == "pub")
            return false;
    }
    // `#[attr]`
    if (is_punct_char(a, '#') && is_group(b, Delimiter::Bracket)) return false;
    return true;
}

void print(const TokenStream& tokens, std::string& out);

// A text run matches no branch here and would print nothing, so runs must be expanded before this
// is called.
void print(const TokenTree& tree, std::string& out) {
    if (const Group* g = tree.group()) {
        switch (g->delimiter) {
            case Delimiter::Parenthesis:
                out += '(';
                print(g->stream, out);
                out += ')';
                break;
            case Delimiter::Bracket:
                out += '[';
                print(g->stream, out);
                out += ']';
                break;
            case Delimiter::Brace:
                if (g->stream.empty()) {
                    out += "{}";
                } else {
                    out += "{ ";
                    print(g->stream, out);
                    out += " }";
                }
                break;
            // An undelimited group leaves no trace in the text: a group holding `a + b` followed
            // by `* c` prints as `a + b * c`.
            case Delimiter::None:
                print(g->stream, out);
                break;
        }
    } else if (const Ident* ident = tree.ident()) {
        out += to_string(*ident);
    } else if (const Punct* punct = tree.punct()) {
        out += punct->ch;
    } else if (const Literal* literal = tree.literal()) {
        out += to_string(*literal);
    }
}

void print(const TokenStream& tokens, std::string& out) {
    const auto& trees = tokens.trees;
    for (std::size_t i = 0; i < trees.size(); ++i) {
        print(trees[i], out);
        if (i + 1 < trees.size()) {
            const Punct* p = trees[i].punct();
            // In `a::b` the first colon is Joint and the second Alone, which gives `a :: b`.
            const bool joint = p && p->spacing == Spacing::Joint;
            if (!joint && space_between(trees[i], trees[i + 1])) out += ' ';
        }
    }
}

// Literals of one kind compare as spelled, so the source texts `"\x61"` and `"a"` differ. With
// mixed kinds the source literal is parsed and its value compared: the value `a"b` equals the
// source `"a\"b"`.
bool same_literal(const Literal& a, const Literal& b) {
    if (a.kind == b.kind) return a.text == b.text;
    const Literal& value = a.kind == Literal::Kind::StringValue ? a : b;
    const Literal& source = a.kind == Literal::Kind::StringValue ? b : a;
    auto lit = parse_lit(source);
    if (!lit) return false;
    // A literal that is no string, or one with a suffix, never equals a string value.
    const LitStr* s = lit->get<LitStr>();
    return s && s->suffix.empty() && s->value == value.text;
}

// Declared ahead because same_trees and same_tree call each other through nested groups.
bool same_tree(const TokenTree& a, const TokenTree& b);

// `a` and `b` hold no text runs (same_tokens unfolds them once).
bool same_trees(const TokenStream& a, const TokenStream& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_tree(a.trees[i], b.trees[i])) return false;
    }
    return true;
}

}  // namespace

std::string to_string(const TokenStream& tokens) {
    // The spaces between trees depend on their neighbours: a text run's
    // trees are printed as if they stood in the stream.
    if (has_text_runs(tokens)) return to_string(expand_text_runs(tokens));
    std::string out;
    print(tokens, out);
    return out;
}

std::string to_string(const TokenTree& tree) {
    // A stream of one tree goes through the overload above, which does the expansion.
    if (tree.text_run() || (tree.group() && has_text_runs(tree.group()->stream))) {
        TokenStream one;
        one.push(tree);
        return to_string(one);
    }
    std::string out;
    print(tree, out);
    return out;
}

std::string to_string(const Literal& literal) {
    return literal.kind == Literal::Kind::StringValue ? escape_debug_string(literal.text) : literal.text;
}

bool same_tokens(const TokenStream& a, const TokenStream& b) {
    if (has_text_runs(a) || has_text_runs(b)) return same_trees(expand_text_runs(a), expand_text_runs(b));
    return same_trees(a, b);
}

namespace {
bool same_tree(const TokenTree& a, const TokenTree& b) {
    // Equal indexes mean `b` holds the same alternative as `a`, which is what lets the lines below
    // dereference `b`'s accessors unchecked.
    if (a.index() != b.index()) return false;
    if (const Group* g = a.group()) {
        const Group* h = b.group();
        return g->delimiter == h->delimiter && same_trees(g->stream, h->stream);
    }
    if (const Ident* i = a.ident()) return i->name == b.ident()->name && i->raw == b.ident()->raw;
    if (const Punct* p = a.punct()) return p->ch == b.punct()->ch && p->spacing == b.punct()->spacing;
    return same_literal(*a.literal(), *b.literal());
}
}  // namespace

}  // namespace vorn::macros::syntax
