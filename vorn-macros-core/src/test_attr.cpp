#include "test_attr.hpp"

namespace vorn::macros::test_attr {

Result<syntax::TokenStream, MacroError> expand(syntax::TokenStream, const syntax::ItemFn&) {
    return fail(MacroError::display("`#[vorn::test]` is not available yet"));
}

}  // namespace vorn::macros::test_attr
