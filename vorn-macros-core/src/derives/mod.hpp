#pragma once
// The derive macros' shared pieces: the combined `Type` derive, which emits the
// encoding, decoding and type-mapping implementations together, and the
// `rename_all` case conversion used by string enums and `FromRow`.

#include <string>
#include <string_view>

#include "derives/attributes.hpp"
#include "result.hpp"
#include "syntax/token.hpp"

namespace vorn::macros::syntax {
struct DeriveInput;
}

namespace vorn::macros::derives {

// `#[derive(Type)]`: `expand_derive_encode`, `expand_derive_decode` and
// `expand_derive_type`, in that order, concatenated; the first error wins.
Result<syntax::TokenStream, syntax::SyntaxError> expand_derive_type_encode_decode(
    const syntax::DeriveInput& input);

// Converts an identifier into `style`.
//
// Lowercase and uppercase map the whole string with the full Unicode case
// mapping and split nothing. The other styles split `name` into words first:
// `_`, `-` and white space separate words (and are dropped, so empty words
// vanish); inside a run of letters a word ends before an upper-case letter
// that follows a lower-case one, and a run of capitals followed by a
// lower-case letter ends before its last capital (`HTTPServer` is `HTTP`,
// `Server`). A digit or any other uncased character belongs to the word it
// stands in and does not change the case state (`Foo2Bar` is `Foo2`, `Bar`;
// `Http2` is one word). Words are then recased with the full Unicode mapping;
// capitalising a word title-cases its first character and lower-cases the rest.
std::string rename_all(std::string_view name, RenameStyle style);

}  // namespace vorn::macros::derives
