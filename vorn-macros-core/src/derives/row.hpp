#pragma once
// The `FromRow` derive: a user struct built from one result row of any
// database. Named fields read the column of their (renamed) name, steered by
// `rename_all`, `default`, `rename`, `flatten`, `skip`, `try_from` and
// `json`; tuple structs read columns by position.

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::derives {

Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_from_row(const syntax::DeriveInput& input);

Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_from_row_struct(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Field>& fields);
Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_from_row_struct_unnamed(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Field>& fields);

}  // namespace vorn::macros::derives
