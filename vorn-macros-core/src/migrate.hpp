#pragma once
// `migrate!`: embeds a directory of migrations as a static migrator.

#include "error.hpp"
#include "result.hpp"
#include "syntax/token.hpp"

namespace vorn::macros::syntax {
struct LitStr;
}

namespace vorn::macros::migrate {

Result<syntax::TokenStream, MacroError> expand_migrator_from_lit_dir(const syntax::LitStr& dir);

}  // namespace vorn::macros::migrate
