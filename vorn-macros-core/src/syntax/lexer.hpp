#pragma once
// Rust source text to tokens, as the compiler's own lexer produces them:
// comments dropped, doc comments turned into `#[doc = "..."]` attributes,
// punctuation split into single-character Puncts with Joint/Alone spacing.

#include <string_view>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::syntax {

// Lexes `text` into a token stream. Every token (and every group's open,
// close and whole span) gets `span`. Unbalanced delimiters, unterminated
// literals or comments and characters that cannot start a token give a
// SyntaxError at `span`.
Result<TokenStream, SyntaxError> lex(std::string_view text, Span span);

}  // namespace vorn::macros::syntax
