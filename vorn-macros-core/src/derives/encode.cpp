/*
 * Generates the Rust `impl Encode` for a derived type, the counterpart of the `Decode` derive.
 * Control passes through dispatch_by_shape to one expander, which validates the attributes and,
 * unless the item is a record, fills a quoted template with fresh parameter names and the item's
 * own tokens. Newtypes forward to their field, while enums first map the variant to an integer or
 * a text and then encode that. Variant texts come from the same helper that decoding uses, which
 * is what lets a stored value be read back as the same variant.
 */
#include "vorn-macros-core/src/derives/encode.hpp"

#include <vector>

#include "vorn-macros-core/src/derives/attributes.hpp"
#include "vorn-macros-core/src/derives/mod.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::derives {

using syntax::quote;
using syntax::Span;
using syntax::TokenStream;

// dispatch_by_shape does not pass on the attributes it parsed, so each enum expander gets them
// again from its own check.
DeriveResult<TokenStream> expand_derive_encode(const syntax::DeriveInput& input) {
    return dispatch_by_shape(input,
                             ShapeExpanders{expand_derive_encode_transparent, expand_derive_encode_weak_enum,
                                            expand_derive_encode_strong_enum, expand_derive_encode_struct});
}

// All three generated methods forward to the field by reference, so the written bytes, the
// reported type and the size estimate are those of the bare field. The enum impls have no
// `produces` and rely on the trait's default for it.
DeriveResult<TokenStream> expand_derive_encode_transparent(const syntax::DeriveInput& input,
                                                           const syntax::Field& field) {
    VORN_CHECK(check_transparent_attributes(input, field));
    const syntax::Lifetime q = fresh_lifetime(input, "q");
    const syntax::Ident db = fresh_ident(input, "DB");
    const Span span = Span::call_site();
    const syntax::Type& ty = field.ty;

    syntax::Generics generics = impl_generics_of(input);
    VORN_CHECK(insert_param(generics, quote(span, "#q", {{"q", q}})));
    VORN_CHECK(insert_param(generics, quote(span, "#db: ::vorn::Database", {{"db", db}})));
    // The bound is on the whole field type, not on its parameters: `struct W<T>(Option<T>)` asks
    // for `Option<T>: Encode<'q, DB>`, which is just what the forwarding calls need.
    VORN_CHECK(add_predicate(
        generics, quote(span, "#ty: ::vorn::encode::Encode<#q, #db>", {{"ty", ty}, {"q", q}, {"db", db}})));
    auto split = generics.split_for_impl();
    // Split from the original generics, since the added lifetime and database belong to the impl
    // and are not arguments of the type.
    auto own = input.generics.split_for_impl();

    return quote(span, R"(
        #[automatically_derived]
        impl #impl_generics ::vorn::encode::Encode<#q, #db> for #name #ty_generics #where_clause {
            fn encode_by_ref(
                &self,
                buf: &mut <#db as ::vorn::database::Database>::ArgumentBuffer<#q>,
            ) -> ::std::result::Result<::vorn::encode::IsNull, ::vorn::error::BoxDynError> {
                <#ty as ::vorn::encode::Encode<#q, #db>>::encode_by_ref(&self.0, buf)
            }

            fn produces(&self) -> Option<#db::TypeInfo> {
                <#ty as ::vorn::encode::Encode<#q, #db>>::produces(&self.0)
            }

            fn size_hint(&self) -> usize {
                <#ty as ::vorn::encode::Encode<#q, #db>>::size_hint(&self.0)
            }
        }
    )",
                 {{"impl_generics", split.impl_generics},
                  {"name", input.ident},
                  {"ty_generics", own.type_generics},
                  {"where_clause", split.where_clause},
                  {"ty", ty},
                  {"q", q},
                  {"db", db}});
}

// With `repr(u8)` and `B = 5`, the value `B` becomes `5u8` and is encoded as such. The impl exists
// for each database that can encode the integer type, as the where clause states.
DeriveResult<TokenStream> expand_derive_encode_weak_enum(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Variant>& variants) {
    VORN_TRY(VornContainerAttributes attributes, check_weak_enum_attributes(input, variants));
    const syntax::Lifetime q = fresh_lifetime(input, "q");
    const syntax::Ident db = fresh_ident(input, "DB");
    const Span span = Span::call_site();
    // Relies on `repr` being set, the condition under which dispatch_by_shape chooses this
    // expander.
    const syntax::Ident& repr = *attributes.repr;
    const syntax::Ident& name = input.ident;

    std::vector<TokenStream> arms;
    for (const syntax::Variant& variant : variants) {
        // The arm names the variant again instead of casting `*self`, which would move out of a
        // reference and so demand that the enum be `Copy`.
        arms.push_back(quote(span, "#name::#variant => (#name::#variant as #repr),",
                             {{"name", name}, {"variant", variant.ident}, {"repr", repr}}));
    }

    // `size_hint` asks the integer type about its default value, not about the current variant, so
    // the estimate is the same for all variants and needs no match.
    return quote(span, R"(
        #[automatically_derived]
        impl<#q, #db: ::vorn::Database> ::vorn::encode::Encode<#q, #db> for #name
        where
            #repr: ::vorn::encode::Encode<#q, #db>,
        {
            fn encode_by_ref(
                &self,
                buf: &mut <#db as ::vorn::database::Database>::ArgumentBuffer<#q>,
            ) -> ::std::result::Result<::vorn::encode::IsNull, ::vorn::error::BoxDynError> {
                let value = match self {
                    #(#arms)*
                };
                <#repr as ::vorn::encode::Encode<#db>>::encode_by_ref(&value, buf)
            }

            fn size_hint(&self) -> usize {
                <#repr as ::vorn::encode::Encode<#db>>::size_hint(&Default::default())
            }
        }
    )",
                 {{"name", name}, {"repr", repr}, {"arms", arms}, {"q", q}, {"db", db}});
}

// Unlike text decoding, this impl is generic over the database and asks only that `&'q str` can be
// encoded. The literals in the arms are `'static`, so they satisfy any `'q` and nothing has to be
// allocated.
DeriveResult<TokenStream> expand_derive_encode_strong_enum(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Variant>& variants) {
    VORN_TRY(VornContainerAttributes attributes, check_strong_enum_attributes(input, variants));
    const syntax::Lifetime q = fresh_lifetime(input, "q");
    const syntax::Ident db = fresh_ident(input, "DB");
    const Span span = Span::call_site();
    const syntax::Ident& name = input.ident;

    std::vector<TokenStream> arms;
    for (const syntax::Variant& variant : variants) {
        // The variant's own attributes are needed for its `rename`. Under the snake_case style a
        // variant `InProgress` without `rename` gives the arm `InProgress => "in_progress"`, and
        // decoding matches that same literal.
        VORN_TRY(VornChildAttributes child, parse_child_attributes(variant.attrs));
        syntax::Literal value =
            syntax::make_string_literal(variant_text(variant.ident, child, attributes), span);
        arms.push_back(quote(span, "#name::#variant => #value,",
                             {{"name", name}, {"variant", variant.ident}, {"value", value}}));
    }

    // The arms are spliced in twice, since `encode_by_ref` and `size_hint` each have to find the
    // text on their own; here the estimate does depend on the variant.
    return quote(span, R"(
        #[automatically_derived]
        impl<#q, #db: ::vorn::Database> ::vorn::encode::Encode<#q, #db> for #name
        where
            &#q ::std::primitive::str: ::vorn::encode::Encode<#q, #db>,
        {
            fn encode_by_ref(
                &self,
                buf: &mut <#db as ::vorn::database::Database>::ArgumentBuffer<#q>,
            ) -> ::std::result::Result<::vorn::encode::IsNull, ::vorn::error::BoxDynError> {
                let val = match self {
                    #(#arms)*
                };
                <&::std::primitive::str as ::vorn::encode::Encode<#q, #db>>::encode(val, buf)
            }

            fn size_hint(&self) -> ::std::primitive::usize {
                let val = match self {
                    #(#arms)*
                };
                <&::std::primitive::str as ::vorn::encode::Encode<#q, #db>>::size_hint(&val)
            }
        }
    )",
                 {{"name", name}, {"arms", arms}, {"q", q}, {"db", db}});
}

DeriveResult<TokenStream> expand_derive_encode_struct(const syntax::DeriveInput& input,
                                                      const syntax::Punctuated<syntax::Field>& fields) {
    // Only the check matters for a record: its errors are returned, and success gives an empty
    // token stream.
    VORN_CHECK(check_struct_attributes(input, fields));
    return TokenStream{};
}

}  // namespace vorn::macros::derives
