#include "derives/row.hpp"

namespace vorn::macros::derives {

Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_from_row(const syntax::DeriveInput&) {
    return fail(syntax::SyntaxError("the `FromRow` derive is not available yet", syntax::Span::call_site()));
}

}  // namespace vorn::macros::derives
