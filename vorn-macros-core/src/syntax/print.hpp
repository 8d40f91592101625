#pragma once
// Token streams as text, printed the way the compiler's proc_macro Display
// prints them (`Option < i32 >`, `:: std :: vec :: Vec`, `f(a, b)`,
// `#[doc = "x"]`, `{ a }`), and comparison of streams that ignores spans.

#include <string>

#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::syntax {

std::string to_string(const TokenStream& tokens);
std::string to_string(const TokenTree& tree);
std::string to_string(const Literal& literal);  // source text; a string value quoted and escaped

// Same token trees, delimiters, spacing of puncts and literal texts
// (a string-value literal equals the source literal with that value).
bool same_tokens(const TokenStream& a, const TokenStream& b);

}  // namespace vorn::macros::syntax
