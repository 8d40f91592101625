#pragma once
// The `FromRow` derive.

#include "result.hpp"
#include "syntax/token.hpp"

namespace vorn::macros::syntax {
struct DeriveInput;
}

namespace vorn::macros::derives {

Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_from_row(const syntax::DeriveInput& input);

}  // namespace vorn::macros::derives
