#pragma once
// The type mapping of the `Type` derive: which database type a user type
// stands for. A `#[vorn(transparent)]` one-field tuple struct maps as its
// field, an enum with `repr` as its integer type, an enum without `repr` as a
// MySQL `ENUM`; records yield no code. The `Type` derive itself emits this
// together with the encoding and decoding (`expand_derive_type_encode_decode`
// in derives/mod.hpp).

#include "vorn-macros-core/src/derives/mod.hpp"
#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::derives {

Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_type(const syntax::DeriveInput& input);

Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_has_sql_type_transparent(
    const syntax::DeriveInput& input, const syntax::Field& field);
Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_has_sql_type_weak_enum(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Variant>& variants);
Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_has_sql_type_strong_enum(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Variant>& variants);
Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_has_sql_type_struct(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Field>& fields);

}  // namespace vorn::macros::derives
