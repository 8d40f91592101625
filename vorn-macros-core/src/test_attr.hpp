#pragma once
// `#[vorn::test]`: turns a function into a test, optionally database-backed.

#include "error.hpp"
#include "result.hpp"
#include "syntax/token.hpp"

namespace vorn::macros::syntax {
struct ItemFn;
}

namespace vorn::macros::test_attr {

Result<syntax::TokenStream, MacroError> expand(syntax::TokenStream args, const syntax::ItemFn& item);

}  // namespace vorn::macros::test_attr
