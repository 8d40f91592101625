/*
 * Turns a parsed struct into the tokens of a `FromRow` impl that is generic over the row type.
 * `expand_derive_from_row` sends named-field and tuple structs to their own expander and rejects
 * the other shapes with an error at the item. Both expanders start from `row_generics`, build the
 * body of `from_row` and finish in `impl_header`. The `RowGenerics` value is their working state:
 * each column read adds the bounds it needs to the where clause, so the header must be built after
 * the last field.
 */
#include "vorn-macros-core/src/derives/row.hpp"

#include <string>
#include <vector>

#include "vorn-macros-core/src/derives/attributes.hpp"
#include "vorn-macros-core/src/derives/mod.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::derives {

using syntax::quote;
using syntax::Span;
using syntax::TokenStream;

namespace {

// The impl's generics: `R: ::vorn::Row` (renamed if the item uses `R`) and,
// unless the item has a lifetime of its own to borrow rows for, a new `'a`;
// plus the column-index predicate.
struct RowGenerics {
    // Starts as a copy of the item's generics and gains predicates while fields are expanded. The
    // generics in `input` stay untouched, because the type itself takes none of the additions.
    syntax::Generics generics;
    // The lifetime the row is borrowed for, used in the trait's arguments and in the `from_row`
    // signature.
    syntax::Lifetime lifetime;
    syntax::Ident row;  // the row type parameter, `R` unless the item uses that name
    // The locals holding the row and the container default (`__row` and
    // `__default`, unless a field has that name).
    syntax::Ident row_value;
    syntax::Ident default_value;
};

// `column_index` is `str` when columns are looked up by name; any other value means lookup by
// position with `usize`. Bounds for the field types are not added here, since they depend on how
// each field is read.
DeriveResult<RowGenerics> row_generics(const syntax::DeriveInput& input, std::string_view column_index) {
    const Span span = Span::call_site();
    RowGenerics out{impl_generics_of(input),
                    {},
                    fresh_ident(input, "R"),
                    fresh_ident(input, "__row"),
                    fresh_ident(input, "__default")};
    auto lifetimes = input.generics.lifetimes();
    // Each insertion lands at the front of the list, so a lifetime added below ends up ahead of
    // this parameter: `impl<'a, R: ::vorn::Row>`.
    VORN_CHECK(insert_param(out.generics, quote(span, "#r: ::vorn::Row", {{"r", out.row}})));
    if (!lifetimes.empty()) {
        // A struct that borrows from the row has to do so for a lifetime it declares. With `'x`
        // and `'y` declared, the row is borrowed for `'x`, the first.
        out.lifetime = lifetimes.front()->lifetime;
    } else {
        out.lifetime = fresh_lifetime(input, "a");
        VORN_CHECK(insert_param(out.generics, quote(span, "#lt", {{"lt", out.lifetime}})));
    }
    TokenStream index_type = column_index == "str"
                                 ? quote(span, "&#lt ::std::primitive::str", {{"lt", out.lifetime}})
                                 : quote(span, "::std::primitive::usize");
    // The generated body calls `try_get` on a generic row type, so support for the index type has
    // to be stated as a bound: `&'a str: ColumnIndex<R>` for named fields, `usize: ColumnIndex<R>`
    // for tuples.
    VORN_CHECK(add_predicate(out.generics, quote(span, "#index: ::vorn::ColumnIndex<#r>",
                                                 {{"index", index_type}, {"r", out.row}})));
    return out;
}

// Two sets of generics meet here. The parameter list and where clause come from the extended copy,
// the type's arguments from the item itself. For `struct P<T>` this gives `impl<'a, R:
// ::vorn::Row, T> ::vorn::FromRow<'a, R> for P<T>`; using the copy for both would pass `'a` and
// `R` to a type that does not declare them.
TokenStream impl_header(const syntax::DeriveInput& input, const RowGenerics& row, const TokenStream& body) {
    auto split = row.generics.split_for_impl();
    auto own = input.generics.split_for_impl();
    return quote(Span::call_site(), R"(
        #[automatically_derived]
        impl #impl_generics ::vorn::FromRow<#lt, #r> for #name #ty_generics #where_clause {
            #body
        }
    )",
                 {{"impl_generics", split.impl_generics},
                  {"lt", row.lifetime},
                  {"name", input.ident},
                  {"ty_generics", own.type_generics},
                  {"where_clause", split.where_clause},
                  {"body", body},
                  {"r", row.row}});
}

// Predicates that let a column of type `ty` be read from the row.
DeriveResult<void> add_decode_predicates(RowGenerics& row, const TokenStream& ty) {
    const Span span = Span::call_site();
    // Both bounds go through the row's own `Database`, so the impl applies to whichever databases
    // can read the type. An `i64` column adds `i64: Decode<'a, R::Database>` and `i64:
    // Type<R::Database>`.
    VORN_CHECK(add_predicate(row.generics, quote(span, "#ty: ::vorn::decode::Decode<#lt, #r::Database>",
                                                 {{"ty", ty}, {"lt", row.lifetime}, {"r", row.row}})));
    VORN_CHECK(add_predicate(
        row.generics, quote(span, "#ty: ::vorn::types::Type<#r::Database>", {{"ty", ty}, {"r", row.row}})));
    return {};
}

// The read of one named field, or the `skip` default.
DeriveResult<TokenStream> field_statement(const syntax::Field& field,
                                          const VornContainerAttributes& container, RowGenerics& row) {
    const Span span = Span::call_site();
    const syntax::Ident& id = *field.ident;
    const syntax::Type& ty = field.ty;
    const syntax::Lifetime& lt = row.lifetime;
    VORN_TRY(VornChildAttributes child, parse_child_attributes(field.attrs));

    // Returning before any predicate is added means a skipped field's type needs `Default` but no
    // decoding support, and no column is looked up for it.
    if (child.skip) return quote(span, "let #id: #ty = Default::default();", {{"id", id}, {"ty", ty}});

    // The field's own `rename` beats the container's `rename_all`, which beats the plain name. A
    // field `user_id` with `rename = "uid"` reads `uid` whatever the container says.
    std::string column_name = child.rename           ? *child.rename
                              : container.rename_all ? rename_all(id.name, *container.rename_all)
                                                     : id.name;
    syntax::Literal column = syntax::make_string_literal(std::move(column_name), span);

    // The conversion of a `try_from` field: `value` is the expression that
    // holds the U read from the row (`v`, or `v.0` out of a Json wrapper).
    auto conversion = [&](const syntax::Type& from, std::string_view value) {
        TokenStream v = quote(span, value);
        // This is appended to a read, so it runs on success and leaves an earlier error as it is.
        // A failed conversion becomes `ColumnDecode` under the field's column name, which the
        // default fallback below does not catch.
        return quote(span, R"(
            .and_then(|v| {
                <#ty as ::std::convert::TryFrom::<#from>>::try_from(#v).map_err(|e| {
                    #[allow(unreachable_code)]
                    ::vorn::Error::ColumnDecode {
                        index: #column.to_string(),
                        source: vorn::__spec_error!(e),
                    }
                })
            })
        )",
                     {{"ty", ty}, {"from", from}, {"v", v}, {"column", column}});
    };

    TokenStream read;
    TokenStream ty_tokens = syntax::tokens_of(ty);
    if (child.flatten && !child.try_from) {
        // A flattened field is built from the same row by its own `FromRow` impl, so the bound is
        // on that trait and no column name takes part in the read.
        VORN_CHECK(add_predicate(row.generics, quote(span, "#ty: ::vorn::FromRow<#lt, #r>",
                                                     {{"ty", ty}, {"lt", lt}, {"r", row.row}})));
        read = quote(span, "<#ty as ::vorn::FromRow<#lt, #r>>::from_row(#row_value)",
                     {{"ty", ty}, {"lt", lt}, {"r", row.row}, {"row_value", row.row_value}});
    } else if (child.flatten) {
        const syntax::Type& from = *child.try_from;
        // With `try_from` the row yields the source type, so the bound falls on that type; the
        // field's type only has to convert from it.
        VORN_CHECK(add_predicate(row.generics, quote(span, "#from: ::vorn::FromRow<#lt, #r>",
                                                     {{"from", from}, {"lt", lt}, {"r", row.row}})));
        read = quote(span, "<#from as ::vorn::FromRow<#lt, #r>>::from_row(#row_value)",
                     {{"from", from}, {"lt", lt}, {"r", row.row}, {"row_value", row.row_value}});
        read.extend(conversion(from, "v"));
    } else if (child.try_from && !child.json) {
        const syntax::Type& from = *child.try_from;
        // The column is decoded as the source type, so the decode bounds name it and not the
        // field's type. The conversion's `TryFrom::<from>` also tells `try_get` which type to
        // produce.
        VORN_CHECK(add_decode_predicates(row, syntax::tokens_of(from)));
        read = quote(span, "#row_value.try_get(#column)", {{"column", column}, {"row_value", row.row_value}});
        read.extend(conversion(from, "v"));
    } else if (child.try_from && *child.json == JsonMode::Plain) {
        const syntax::Type& from = *child.try_from;
        VORN_CHECK(add_decode_predicates(row, quote(span, "::vorn::types::Json<#from>", {{"from", from}})));
        // The `_` is inferred from the conversion, which takes `v.0` as the source type. The
        // wrapper therefore never reaches `TryFrom`.
        read = quote(span, "#row_value.try_get::<::vorn::types::Json<_>, _>(#column)",
                     {{"column", column}, {"row_value", row.row_value}});
        read.extend(conversion(from, "v.0"));
    } else if (child.try_from) {
        // `try_from` with the plain JSON mode was handled above, so what arrives here is the
        // nullable mode.
        return fail(syntax::error_spanned(field.tokens, "Cannot use both try from and json nullable"));
    } else if (!child.json) {
        VORN_CHECK(add_decode_predicates(row, ty_tokens));
        read = quote(span, "#row_value.try_get(#column)", {{"column", column}, {"row_value", row.row_value}});
    } else if (*child.json == JsonMode::Plain) {
        VORN_CHECK(add_decode_predicates(row, quote(span, "::vorn::types::Json<#ty>", {{"ty", ty}})));
        read = quote(span, "#row_value.try_get::<::vorn::types::Json<_>, _>(#column).map(|x| x.0)",
                     {{"column", column}, {"row_value", row.row_value}});
    } else {
        // The field's type must itself be an `Option`, because `and_then` returns the wrapper's
        // content as it is. A database NULL gives `None` from the outer option, a JSON `null`
        // gives `None` from the inner one, and both end up as the same `None`.
        VORN_CHECK(add_decode_predicates(
            row, quote(span, "::core::option::Option<::vorn::types::Json<#ty>>", {{"ty", ty}})));
        read = quote(
            span,
            "#row_value.try_get::<::core::option::Option<::vorn::types::Json<_>>, _>(#column).map(|x| x.and_then(|y| y.0))",
            {{"column", column}, {"row_value", row.row_value}});
    }

    // A missing column may fall back to a default; any other error stands.
    if (child.default_ || container.default_) {
        // The field's own `default` wins over the container's. The container's value is taken
        // field by field from the local that the struct expander declares ahead of the field
        // statements.
        TokenStream fallback = child.default_ ? quote(span, "Default::default()")
                                              : quote(span, "#default_value.#id",
                                                      {{"id", id}, {"default_value", row.default_value}});
        // The match does not check which column was missing. For a flattened field, one column
        // missing inside the nested `from_row` thus replaces the whole field with its default.
        return quote(span, R"(
            let #id: #ty = #read.or_else(|e| match e {
                ::vorn::Error::ColumnNotFound(_) => {
                    ::std::result::Result::Ok(#fallback)
                },
                e => ::std::result::Result::Err(e)
            })?;
        )",
                     {{"id", id}, {"ty", ty}, {"read", read}, {"fallback", fallback}});
    }
    return quote(span, "let #id: #ty = #read?;", {{"id", id}, {"ty", ty}, {"read", read}});
}

}  // namespace

// Shape is decided before any attribute is read, so an unsupported item gets the shape error even
// if its attributes are also malformed.
DeriveResult<TokenStream> expand_derive_from_row(const syntax::DeriveInput& input) {
    if (const syntax::DataStruct* data = input.data.as_struct()) {
        switch (data->fields.kind) {
            case syntax::Fields::Kind::Named:
                return expand_derive_from_row_struct(input, data->fields.fields);
            case syntax::Fields::Kind::Unnamed:
                return expand_derive_from_row_struct_unnamed(input, data->fields.fields);
            case syntax::Fields::Kind::Unit:
                return fail(error_at_item(input, "unit structs are not supported"));
        }
    }
    if (input.data.as_enum()) return fail(error_at_item(input, "enums are not supported"));
    return fail(error_at_item(input, "unions are not supported"));
}

// Each field becomes one `let` named after the field, and the struct is then built with the
// shorthand `Name { a, b }`. Reads run in declaration order, and the first failure leaves
// `from_row` through `?`.
DeriveResult<TokenStream> expand_derive_from_row_struct(const syntax::DeriveInput& input,
                                                        const syntax::Punctuated<syntax::Field>& fields) {
    const Span span = Span::call_site();
    const syntax::Ident& name = input.ident;
    VORN_TRY(RowGenerics row, row_generics(input, "str"));
    VORN_TRY(VornContainerAttributes container, parse_container_attributes(input.attrs));

    std::vector<TokenStream> statements;
    if (container.default_) {
        // The item's own type arguments go with the bound, so that a generic
        // struct with a container default still compiles.
        auto own = input.generics.split_for_impl();
        VORN_CHECK(add_predicate(row.generics, quote(span, "#name #ty_generics: ::std::default::Default",
                                                     {{"name", name}, {"ty_generics", own.type_generics}})));
        // This has to be the first statement, since later fallbacks read fields out of this local.
        // It is built on each call, even when no column turns out to be missing.
        statements.push_back(quote(span, "let #default_value = #name::default();",
                                   {{"name", name}, {"default_value", row.default_value}}));
    }
    std::vector<syntax::Ident> names;
    for (const syntax::Field& field : fields) {
        // Takes `row` by reference and adds this field's bounds to it, besides returning the
        // statement.
        VORN_TRY(TokenStream statement, field_statement(field, container, row));
        statements.push_back(std::move(statement));
        names.push_back(*field.ident);
    }

    TokenStream body = quote(span, R"(
        fn from_row(#row_value: &#lt #r) -> ::vorn::Result<Self> {
            #(#statements)*
            ::std::result::Result::Ok(#name { #(#names),* })
        }
    )",
                             {{"lt", row.lifetime},
                              {"statements", statements},
                              {"name", name},
                              {"names", names},
                              {"r", row.row},
                              {"row_value", row.row_value}});
    // Called after the loop on purpose: a header built earlier would lack the bounds the fields
    // added.
    return impl_header(input, row, body);
}

// Position alone picks the column, so renaming plays no part. For `struct P(i64, String)` the
// fields read index 0 and index 1, and the values are passed to the constructor in that order.
DeriveResult<TokenStream> expand_derive_from_row_struct_unnamed(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Field>& fields) {
    const Span span = Span::call_site();
    VORN_TRY(RowGenerics row, row_generics(input, "usize"));

    std::vector<TokenStream> reads;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        VORN_CHECK(add_decode_predicates(row, syntax::tokens_of(fields.values[i].ty)));
        syntax::Literal index = syntax::make_int_literal(i, "usize", span);
        reads.push_back(quote(span, "row.try_get(#index)?", {{"index", index}}));
    }

    // The parameter can be called plain `row` here because tuple fields have no names that could
    // clash with it.
    TokenStream body = quote(span, R"(
        fn from_row(row: &#lt #r) -> ::vorn::Result<Self> {
            ::std::result::Result::Ok(#name(#(#reads),*))
        }
    )",
                             {{"lt", row.lifetime}, {"name", input.ident}, {"reads", reads}, {"r", row.row}});
    return impl_header(input, row, body);
}

}  // namespace vorn::macros::derives
