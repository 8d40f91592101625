#pragma once
// The derive macros' shared pieces: the combined `Type` derive, which emits the
// encoding, decoding and type-mapping implementations together, the
// `rename_all` case conversion used by string enums and `FromRow`, and the
// small generics and shape helpers that every expander uses.

#include <string>
#include <string_view>

#include "vorn-macros-core/src/derives/attributes.hpp"
#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::derives {

// `#[derive(Type)]`: `expand_derive_encode`, `expand_derive_decode` and
// `expand_derive_type`, in that order, concatenated; the first error wins.
DeriveResult<syntax::TokenStream> expand_derive_type_encode_decode(const syntax::DeriveInput& input);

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

// ---------------------------------------------------------------- shared by the expanders

// The expanders of one value derive (`Type`, `Encode` or `Decode`), by shape.
struct ShapeExpanders {
    DeriveResult<syntax::TokenStream> (*transparent)(const syntax::DeriveInput&, const syntax::Field&);
    DeriveResult<syntax::TokenStream> (*weak_enum)(const syntax::DeriveInput&,
                                                   const syntax::Punctuated<syntax::Variant>&);
    DeriveResult<syntax::TokenStream> (*strong_enum)(const syntax::DeriveInput&,
                                                     const syntax::Punctuated<syntax::Variant>&);
    DeriveResult<syntax::TokenStream> (*record)(const syntax::DeriveInput&,
                                                const syntax::Punctuated<syntax::Field>&);
};

// Parses the container attributes, then hands the item to the expander of its
// shape; unit structs, unions and tuple structs without exactly one field are
// rejected at the item.
DeriveResult<syntax::TokenStream> dispatch_by_shape(const syntax::DeriveInput& input,
                                                    const ShapeExpanders& expanders);

// An error over the whole item.
syntax::SyntaxError error_at_item(const syntax::DeriveInput& input, std::string message);

// A copy of the item's generics to build an impl header from. `vorn`
// attributes on its parameters are dropped: the helper attribute exists only
// on the derived item, so a copy in the impl would not resolve.
syntax::Generics impl_generics_of(const syntax::DeriveInput& input);

// Puts a parameter (given as tokens, e.g. `DB: ::vorn::Database` or `'q`) at
// the front of `generics`' parameter list.
DeriveResult<void> insert_param(syntax::Generics& generics, const syntax::TokenStream& param);
// Appends a predicate (given as tokens) to the where clause, creating it.
DeriveResult<void> add_predicate(syntax::Generics& generics, const syntax::TokenStream& predicate);

// A name for a generic parameter or a local that the expansion adds (`DB`,
// `R`, `'q`, `'r`, `'a`, `__row`): `base` itself unless the item already uses
// it somewhere (as a parameter, its own name, a field name, or inside a
// field's type or a where clause), in which case a digit is appended until the
// name is free. `struct Ref<'r>(&'r
// str)` thus gets `'r1` for the decode lifetime rather than a clash.
syntax::Ident fresh_ident(const syntax::DeriveInput& input, std::string_view base);
syntax::Lifetime fresh_lifetime(const syntax::DeriveInput& input, std::string_view base);

// The name as a string literal, as written (`r#` kept): the enum's name in
// decode errors.
syntax::Literal name_literal(const syntax::Ident& name);

// The text a string-enum variant stands for: its `rename`, else `rename_all`
// applied to its name (without `r#`), else its name as written (`r#` kept).
std::string variant_text(const syntax::Ident& variant, const VornChildAttributes& child,
                         const VornContainerAttributes& container);

}  // namespace vorn::macros::derives
