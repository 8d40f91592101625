#pragma once
// The `Decode` derive: a user type read from a result value. A one-field
// tuple struct decodes its field and wraps it, an enum with `repr` matches the
// decoded integer against its discriminants, an enum without `repr` matches
// MySQL text against its variants' texts; records yield no code.

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::derives {

Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_decode(const syntax::DeriveInput& input);

Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_decode_transparent(
    const syntax::DeriveInput& input, const syntax::Field& field);
Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_decode_weak_enum(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Variant>& variants);
Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_decode_strong_enum(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Variant>& variants);
Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_decode_struct(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Field>& fields);

}  // namespace vorn::macros::derives
