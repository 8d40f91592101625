#include "migrate.hpp"

namespace vorn::macros::migrate {

Result<syntax::TokenStream, MacroError> expand_migrator_from_lit_dir(const syntax::LitStr&) {
    return fail(MacroError::display("`migrate!` is not available yet"));
}

}  // namespace vorn::macros::migrate
