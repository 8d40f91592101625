#include "query/mod.hpp"

namespace vorn::macros::query {

Result<syntax::TokenStream, MacroError> expand_input(QueryMacroInput&&) {
    return fail(MacroError::display("query expansion is not available yet"));
}

}  // namespace vorn::macros::query
