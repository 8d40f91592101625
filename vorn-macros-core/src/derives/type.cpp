/*
 * Generates the `Type` impl that tells which database type a user type stands for.
 * `expand_derive_type` passes the item to `dispatch_by_shape`, which calls one of the four
 * expanders below according to shape. Each expander first runs the attribute check for its shape
 * and returns that check's error, so an item that yields no code is still validated. Wrappers and
 * `repr` enums forward to an inner type for any database that supports it, while other enums get a
 * MySQL impl alone.
 */
#include "vorn-macros-core/src/derives/type.hpp"

#include "vorn-macros-core/src/derives/attributes.hpp"
#include "vorn-macros-core/src/derives/mod.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::derives {

using syntax::quote;
using syntax::Span;
using syntax::TokenStream;

// The expanders are matched to `ShapeExpanders` by position. The two enum entries have the same
// function type, so swapping them would still compile and give enums the wrong mapping.
DeriveResult<TokenStream> expand_derive_type(const syntax::DeriveInput& input) {
    return dispatch_by_shape(
        input, ShapeExpanders{expand_derive_has_sql_type_transparent, expand_derive_has_sql_type_weak_enum,
                              expand_derive_has_sql_type_strong_enum, expand_derive_has_sql_type_struct});
}

DeriveResult<TokenStream> expand_derive_has_sql_type_transparent(const syntax::DeriveInput& input,
                                                                 const syntax::Field& field) {
    VORN_TRY(VornContainerAttributes attributes, check_transparent_attributes(input, field));
    // A wrapper that already uses the name `DB` gets a free one such as `DB1`, so the added
    // parameter cannot clash with the item's own.
    const syntax::Ident db = fresh_ident(input, "DB");
    // Without `#[vorn(transparent)]` the wrapper still encodes and decodes as
    // its field but stands for no database type of its own.
    if (!attributes.transparent) return TokenStream{};
    const Span span = Span::call_site();
    const syntax::Type& ty = field.ty;

    syntax::Generics generics = impl_generics_of(input);
    VORN_CHECK(insert_param(generics, quote(span, "#db: ::vorn::Database", {{"db", db}})));
    // Limits the impl to databases that know the field's type. `struct Id(i64)` becomes `impl<DB:
    // ::vorn::Database> ::vorn::Type<DB> for Id where i64: ::vorn::Type<DB>`.
    VORN_CHECK(add_predicate(generics, quote(span, "#ty: ::vorn::Type<#db>", {{"ty", ty}, {"db", db}})));
    auto split = generics.split_for_impl();
    // The type's arguments come from the item's own generics, which lack the added database
    // parameter.
    auto own = input.generics.split_for_impl();

    return quote(span, R"(
        #[automatically_derived]
        impl #impl_generics ::vorn::Type< #db > for #name #ty_generics #where_clause {
            fn type_info() -> #db::TypeInfo {
                <#ty as ::vorn::Type<#db>>::type_info()
            }

            fn compatible(ty: &#db::TypeInfo) -> ::std::primitive::bool {
                <#ty as ::vorn::Type<#db>>::compatible(ty)
            }
        }
    )",
                 {{"impl_generics", split.impl_generics},
                  {"name", input.ident},
                  {"ty_generics", own.type_generics},
                  {"where_clause", split.where_clause},
                  {"ty", ty},
                  {"db", db}});
}

// Both methods forward to the `repr` integer type, so an enum with `repr(i32)` has the type info
// of `i32` and accepts the same columns.
DeriveResult<TokenStream> expand_derive_has_sql_type_weak_enum(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Variant>& variants) {
    VORN_TRY(VornContainerAttributes attributes, check_weak_enum_attributes(input, variants));
    const syntax::Ident db = fresh_ident(input, "DB");
    return quote(Span::call_site(), R"(
        #[automatically_derived]
        impl<#db: ::vorn::Database> ::vorn::Type<#db> for #name
        where
            #repr: ::vorn::Type<#db>,
        {
            fn type_info() -> #db::TypeInfo {
                <#repr as ::vorn::Type<#db>>::type_info()
            }

            fn compatible(ty: &#db::TypeInfo) -> bool {
                <#repr as ::vorn::Type<#db>>::compatible(ty)
            }
        }
    )",
                 {{"name", input.ident}, {"repr", *attributes.repr}, {"db", db}});
}

// No database parameter is added, so no fresh name is needed. The impl leaves out `compatible`,
// which falls to the trait's own definition.
DeriveResult<TokenStream> expand_derive_has_sql_type_strong_enum(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Variant>& variants) {
    VORN_CHECK(check_strong_enum_attributes(input, variants));
    return quote(Span::call_site(), R"(
        #[automatically_derived]
        impl ::vorn::Type<::vorn::MySql> for #name {
            fn type_info() -> ::vorn::mysql::MySqlTypeInfo {
                ::vorn::mysql::MySqlTypeInfo::__enum()
            }
        }
    )",
                 {{"name", input.ident}});
}

// The empty stream is a success and adds nothing to the combined derive's output. The check still
// runs, so bad attributes on a record are reported.
DeriveResult<TokenStream> expand_derive_has_sql_type_struct(const syntax::DeriveInput& input,
                                                            const syntax::Punctuated<syntax::Field>& fields) {
    VORN_CHECK(check_struct_attributes(input, fields));
    return TokenStream{};
}

}  // namespace vorn::macros::derives
