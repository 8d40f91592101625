#include "derives/encode.hpp"

namespace vorn::macros::derives {

Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_encode(const syntax::DeriveInput&) {
    return fail(syntax::SyntaxError("the `Encode` derive is not available yet", syntax::Span::call_site()));
}

}  // namespace vorn::macros::derives
