#include "derives/type.hpp"

#include "derives/attributes.hpp"
#include "syntax/quote.hpp"

namespace vorn::macros::derives {

using syntax::quote;
using syntax::Span;
using syntax::TokenStream;

DeriveResult<TokenStream> expand_derive_type(const syntax::DeriveInput& input) {
    return dispatch_by_shape(
        input, ShapeExpanders{expand_derive_has_sql_type_transparent, expand_derive_has_sql_type_weak_enum,
                              expand_derive_has_sql_type_strong_enum, expand_derive_has_sql_type_struct});
}

DeriveResult<TokenStream> expand_derive_has_sql_type_transparent(const syntax::DeriveInput& input,
                                                                 const syntax::Field& field) {
    VORN_TRY(VornContainerAttributes attributes, check_transparent_attributes(input, field));
    // Without `#[vorn(transparent)]` the wrapper still encodes and decodes as
    // its field but stands for no database type of its own.
    if (!attributes.transparent) return TokenStream{};
    const Span span = Span::call_site();
    const syntax::Type& ty = field.ty;

    syntax::Generics generics = input.generics;
    VORN_CHECK(insert_param(generics, quote(span, "DB: ::vorn::Database")));
    VORN_CHECK(add_predicate(generics, quote(span, "#ty: ::vorn::Type<DB>", {{"ty", ty}})));
    auto split = generics.split_for_impl();
    auto own = input.generics.split_for_impl();

    return quote(span, R"(
        #[automatically_derived]
        impl #impl_generics ::vorn::Type< DB > for #name #ty_generics #where_clause {
            fn type_info() -> DB::TypeInfo {
                <#ty as ::vorn::Type<DB>>::type_info()
            }

            fn compatible(ty: &DB::TypeInfo) -> ::std::primitive::bool {
                <#ty as ::vorn::Type<DB>>::compatible(ty)
            }
        }
    )",
                 {{"impl_generics", split.impl_generics},
                  {"name", input.ident},
                  {"ty_generics", own.type_generics},
                  {"where_clause", split.where_clause},
                  {"ty", ty}});
}

DeriveResult<TokenStream> expand_derive_has_sql_type_weak_enum(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Variant>& variants) {
    VORN_TRY(VornContainerAttributes attributes, check_weak_enum_attributes(input, variants));
    return quote(Span::call_site(), R"(
        #[automatically_derived]
        impl<DB: ::vorn::Database> ::vorn::Type<DB> for #name
        where
            #repr: ::vorn::Type<DB>,
        {
            fn type_info() -> DB::TypeInfo {
                <#repr as ::vorn::Type<DB>>::type_info()
            }

            fn compatible(ty: &DB::TypeInfo) -> bool {
                <#repr as ::vorn::Type<DB>>::compatible(ty)
            }
        }
    )",
                 {{"name", input.ident}, {"repr", *attributes.repr}});
}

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

DeriveResult<TokenStream> expand_derive_has_sql_type_struct(const syntax::DeriveInput& input,
                                                            const syntax::Punctuated<syntax::Field>& fields) {
    VORN_CHECK(check_struct_attributes(input, fields));
    return TokenStream{};
}

}  // namespace vorn::macros::derives
