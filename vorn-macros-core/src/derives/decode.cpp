#include "derives/decode.hpp"

namespace vorn::macros::derives {

Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_decode(const syntax::DeriveInput&) {
    return fail(syntax::SyntaxError("the `Decode` derive is not available yet", syntax::Span::call_site()));
}

}  // namespace vorn::macros::derives
