#pragma once
// The query expansion driver: from a parsed query macro input to generated code.

#include "error.hpp"
#include "result.hpp"
#include "syntax/token.hpp"

namespace vorn::macros::query {

struct QueryMacroInput;

// Expands one parsed `expand_query!` input with the drivers this library is
// built with (MySQL only).
Result<syntax::TokenStream, MacroError> expand_input(QueryMacroInput&& input);

}  // namespace vorn::macros::query
