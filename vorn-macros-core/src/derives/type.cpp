#include "derives/type.hpp"

namespace vorn::macros::derives {

Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_type(const syntax::DeriveInput&) {
    return fail(syntax::SyntaxError("the `Type` derive is not available yet", syntax::Span::call_site()));
}

}  // namespace vorn::macros::derives
