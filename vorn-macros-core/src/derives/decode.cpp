/*
 * Generates the Rust `impl Decode` for a derived type as tokens filled into quoted templates. The
 * entry point hands the item to dispatch_by_shape, which calls back the expander for its shape.
 * The expanders that yield code check the attributes first, then pick parameter names the item
 * does not use, build one match arm per variant for an enum, and fill the template. A failed check
 * or parse returns its syntax error instead of tokens, so no partial impl comes out. The enum
 * expanders mirror those of the `Encode` derive, and a change to one side has to be matched on the
 * other.
 */
#include "vorn-macros-core/src/derives/decode.hpp"

#include <vector>

#include "vorn-macros-core/src/derives/attributes.hpp"
#include "vorn-macros-core/src/derives/mod.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::derives {

using syntax::quote;
using syntax::Span;
using syntax::TokenStream;

namespace {

// The error type of every generated `decode`.
constexpr const char* decode_error_type =
    "::std::boxed::Box<dyn ::std::error::Error + 'static + ::std::marker::Send + ::std::marker::Sync,>";

}  // namespace

// The expanders are given by position. The two enum expanders have the same signature, so swapping
// them would still compile and send `repr` enums to the text version.
DeriveResult<TokenStream> expand_derive_decode(const syntax::DeriveInput& input) {
    return dispatch_by_shape(input,
                             ShapeExpanders{expand_derive_decode_transparent, expand_derive_decode_weak_enum,
                                            expand_derive_decode_strong_enum, expand_derive_decode_struct});
}

// For `struct W<T>(Vec<T>)` the impl ranges over `'r`, `DB` and `T`, with the bound `Vec<T>:
// Decode<'r, DB>`. The generated body decodes the field's type from the same value and wraps it
// with `Self`, so an error of the field passes through unchanged.
DeriveResult<TokenStream> expand_derive_decode_transparent(const syntax::DeriveInput& input,
                                                           const syntax::Field& field) {
    VORN_CHECK(check_transparent_attributes(input, field));
    const syntax::Lifetime r = fresh_lifetime(input, "r");
    // The impl repeats the item's own generics, so a type that already uses the name `DB` gets
    // `DB1` here; a second `DB` would not compile.
    const syntax::Ident db = fresh_ident(input, "DB");
    const Span span = Span::call_site();
    const syntax::Type& ty = field.ty;

    syntax::Generics generics = impl_generics_of(input);
    // Each insert goes to the front: the database first and the lifetime second gives `'r, DB`,
    // then the type's own parameters.
    VORN_CHECK(insert_param(generics, quote(span, "#db: ::vorn::Database", {{"db", db}})));
    VORN_CHECK(insert_param(generics, quote(span, "#r", {{"r", r}})));
    VORN_CHECK(add_predicate(
        generics, quote(span, "#ty: ::vorn::decode::Decode<#r, #db>", {{"ty", ty}, {"r", r}, {"db", db}})));
    auto split = generics.split_for_impl();
    // The type's arguments come from the untouched input, because `W<T>` takes only `T`; the impl
    // header and the where clause need the extended copy.
    auto own = input.generics.split_for_impl();
    TokenStream error = quote(span, decode_error_type);

    return quote(span, R"(
        #[automatically_derived]
        impl #impl_generics ::vorn::decode::Decode<#r, #db> for #name #ty_generics #where_clause {
            fn decode(
                value: <#db as ::vorn::database::Database>::ValueRef<#r>,
            ) -> ::std::result::Result<Self, #error,> {
                <#ty as ::vorn::decode::Decode<#r, #db>>::decode(value).map(Self)
            }
        }
    )",
                 {{"impl_generics", split.impl_generics},
                  {"name", input.ident},
                  {"ty_generics", own.type_generics},
                  {"where_clause", split.where_clause},
                  {"ty", ty},
                  {"error", error},
                  {"r", r},
                  {"db", db}});
}

// With `repr(u8)` and `A = 1, B = 5`, a decoded 5 fails the guard of `A`, passes that of `B` and
// gives `B`. A 7 passes neither and reaches the last arm, an error with the value and the enum's
// name. The bound on the integer type limits the impl to databases that can decode it.
DeriveResult<TokenStream> expand_derive_decode_weak_enum(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Variant>& variants) {
    VORN_TRY(VornContainerAttributes attributes, check_weak_enum_attributes(input, variants));
    const syntax::Lifetime r = fresh_lifetime(input, "r");
    const syntax::Ident db = fresh_ident(input, "DB");
    const Span span = Span::call_site();
    // Needs `repr` to be present; dispatch_by_shape picks this expander only in that case.
    const syntax::Ident& repr = *attributes.repr;
    const syntax::Ident& name = input.ident;
    syntax::Literal name_text = name_literal(name);
    TokenStream error = quote(span, decode_error_type);

    std::vector<TokenStream> arms;
    for (const syntax::Variant& variant : variants) {
        // A cast is an expression and cannot stand as a Rust pattern, so the discriminant is
        // compared in a guard on a wildcard arm.
        arms.push_back(quote(
            span, "_ if (#name::#variant as #repr) == value => ::std::result::Result::Ok(#name::#variant),",
            {{"name", name}, {"variant", variant.ident}, {"repr", repr}}));
    }

    return quote(span, R"(
        #[automatically_derived]
        impl<#r, #db: ::vorn::Database> ::vorn::decode::Decode<#r, #db> for #name
        where
            #repr: ::vorn::decode::Decode<#r, #db>,
        {
            fn decode(
                value: <#db as ::vorn::database::Database>::ValueRef<#r>,
            ) -> ::std::result::Result<Self, #error,> {
                let value = <#repr as ::vorn::decode::Decode<#r, #db>>::decode(value)?;
                match value {
                    #(#arms)*
                    _ => ::std::result::Result::Err(::std::boxed::Box::new(::vorn::Error::Decode(
                        ::std::format!("invalid value {:?} for enum {}", value, #name_text).into(),
                    )))
                }
            }
        }
    )",
                 {{"name", name},
                  {"repr", repr},
                  {"arms", arms},
                  {"name_text", name_text},
                  {"error", error},
                  {"r", r},
                  {"db", db}});
}

// Implements the trait for MySQL alone, hence no database parameter. The text is read as a `&'r
// str` and matched against exact literals, so letter case counts.
DeriveResult<TokenStream> expand_derive_decode_strong_enum(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Variant>& variants) {
    VORN_TRY(VornContainerAttributes attributes, check_strong_enum_attributes(input, variants));
    const syntax::Lifetime r = fresh_lifetime(input, "r");
    const Span span = Span::call_site();
    const syntax::Ident& name = input.ident;
    syntax::Literal name_text = name_literal(name);
    TokenStream error = quote(span, decode_error_type);

    std::vector<TokenStream> arms;
    for (const syntax::Variant& variant : variants) {
        // An attribute error on one variant ends the whole expansion. If two variants end up with
        // the same text, the first one declared wins, since Rust tries match arms in order.
        VORN_TRY(VornChildAttributes child, parse_child_attributes(variant.attrs));
        syntax::Literal value =
            syntax::make_string_literal(variant_text(variant.ident, child, attributes), span);
        arms.push_back(quote(span, "#value => ::std::result::Result::Ok(#name::#variant),",
                             {{"name", name}, {"variant", variant.ident}, {"value", value}}));
    }

    return quote(span, R"(
        #[automatically_derived]
        impl<#r> ::vorn::decode::Decode<#r, ::vorn::mysql::MySql> for #name {
            fn decode(
                value: ::vorn::mysql::MySqlValueRef<#r>,
            ) -> ::std::result::Result<Self, #error,> {
                let value = <&#r ::std::primitive::str as ::vorn::decode::Decode<
                    #r,
                    ::vorn::mysql::MySql,
                >>::decode(value)?;
                match value {
                    #(#arms)*
                    _ => Err(format!("invalid value {:?} for enum {}", value, #name_text).into())
                }
            }
        }
    )",
                 {{"name", name}, {"arms", arms}, {"name_text", name_text}, {"error", error}, {"r", r}});
}

DeriveResult<TokenStream> expand_derive_decode_struct(const syntax::DeriveInput& input,
                                                      const syntax::Punctuated<syntax::Field>& fields) {
    // Records yield no code, but the check still runs and its errors still reach the user.
    VORN_CHECK(check_struct_attributes(input, fields));
    return TokenStream{};
}

}  // namespace vorn::macros::derives
