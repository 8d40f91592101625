#pragma once
// The `Encode` derive: a user type as a bind argument. A one-field tuple
// struct encodes as its field, an enum with `repr` as its discriminant, an
// enum without `repr` as its variant's text; records yield no code.

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::derives {

Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_encode(const syntax::DeriveInput& input);

Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_encode_transparent(
    const syntax::DeriveInput& input, const syntax::Field& field);
Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_encode_weak_enum(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Variant>& variants);
Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_encode_strong_enum(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Variant>& variants);
Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_encode_struct(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Field>& fields);

}  // namespace vorn::macros::derives
