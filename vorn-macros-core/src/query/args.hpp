#pragma once
// Bind arguments: evaluate each argument once, prove at compile time that its
// type fits the statement's parameter, and collect all of them into the
// database's argument buffer as the local `query_args`.

#include <string>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/error.hpp"
#include "vorn-macros-core/src/query/input.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"
#include "vorn-mysql/src/column.hpp"

namespace vorn::macros::query {

// The type of an explicit cast (`x as T`), looking through invisible groups
// but not parentheses; null when there is none.
const syntax::Type* get_type_override(const syntax::Expr& expr);

// The expression with a cast to `_` removed (`x as _` becomes `x`), keeping
// invisible groups around it.
syntax::TokenStream strip_wildcard(const syntax::Expr& expr);

// The statements that bind the arguments.
Result<syntax::TokenStream, MacroError> quote_args(const QueryMacroInput& input,
                                                   const mysql::MySqlDescribe& describe);

// Where a check about these tokens is reported: their first token. Tokens
// passed on by a declarative macro sit in an invisible group whose own span
// belongs to that macro, so the first token inside it is taken; `fallback`
// for no tokens.
syntax::Span first_token_span(const syntax::TokenStream& tokens, syntax::Span fallback);

// `vorn::mysql::MySql` and `vorn::mysql::MySqlRow`, without a leading `::`.
syntax::TokenStream db_path();
syntax::TokenStream row_path();

}  // namespace vorn::macros::query
