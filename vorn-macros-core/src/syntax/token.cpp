#include "vorn-macros-core/src/syntax/token.hpp"

#include <utility>

namespace vorn::macros::syntax {

TokenStream::TokenStream(std::vector<TokenTree> trees) : trees(std::move(trees)) {}
TokenStream::TokenStream(const TokenStream&) = default;
TokenStream& TokenStream::operator=(const TokenStream&) = default;
TokenStream::~TokenStream() = default;

bool has_text_runs(const TokenStream& tokens) {
    for (const TokenTree& tree : tokens.trees) {
        if (tree.text_run()) return true;
        if (const Group* group = tree.group(); group && has_text_runs(group->stream)) return true;
    }
    return false;
}

namespace {

void expand_into(const TokenStream& tokens, TokenStream& out) {
    for (const TokenTree& tree : tokens.trees) {
        if (const TextRun* run = tree.text_run()) {
            // A run holds no runs itself.
            out.trees.insert(out.trees.end(), run->text->tokens.trees.begin(), run->text->tokens.trees.end());
        } else if (const Group* group = tree.group()) {
            Group copy{group->delimiter, {}, group->span, group->open, group->close};
            copy.stream.trees.reserve(group->stream.size());
            expand_into(group->stream, copy.stream);
            out.push(std::move(copy));
        } else {
            out.push(tree);
        }
    }
}

}  // namespace

TokenStream expand_text_runs(const TokenStream& tokens) {
    if (!has_text_runs(tokens)) return tokens;
    TokenStream out;
    out.trees.reserve(tokens.size());
    expand_into(tokens, out);
    return out;
}

}  // namespace vorn::macros::syntax
