/*
 * Turns the described result columns of a statement into Rust tokens that read a row.
 * ColumnDecl::parse splits a column name into a field name and optional overrides, and
 * column_to_rust merges these with the described type and nullability into a RustColumn.
 * quote_query_as builds the row-mapping closure from such columns; quote_generated_record first
 * declares a struct and then reuses it, while quote_query_scalar needs just one type and no field.
 * Column-level failures are plain strings until columns_to_rust makes them macro errors, and
 * quote_query_scalar falls back to another type instead.
 */
#include "vorn-macros-core/src/query/output.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "vorn-core/src/debug_fmt.hpp"
#include "vorn-macros-core/src/entry.hpp"
#include "vorn-macros-core/src/query/args.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/ident.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/literal.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"
#include "vorn-mysql/src/type_checking.hpp"

namespace vorn::macros::query {

using syntax::Span;
using syntax::TokenStream;

// Appends to `out` without clearing it. Exact tokens are copied as they are, since column_to_rust
// has already wrapped them in `Option` where the column is nullable.
void to_tokens(const OutputColumnType& type, TokenStream& out) {
    switch (type.kind) {
        case OutputColumnType::Kind::Exact:
            out.extend(type.exact);
            break;
        case OutputColumnType::Kind::Wildcard:
            syntax::quote_into(out, Span::call_site(), "_");
            break;
        case OutputColumnType::Kind::OptWildcard:
            syntax::quote_into(out, Span::call_site(), "::std::option::Option<_>");
            break;
    }
}

namespace {

// Decodes the UTF-8 text into code points; false if it is not valid UTF-8.
bool code_points(std::string_view text, std::vector<char32_t>& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 110xxxxx starts two bytes, 1110xxxx three, 11110xxx
        // four. A continuation byte or a value from 0xF8 up yields 0 and is rejected.
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // Checked before the continuation bytes are read, so a sequence cut off at the end of the
        // text is not read past.
        if (len == 0 || i + len > text.size()) return false;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: for C3 A9 the lead leaves 3, and (3 << 6) |
            // 0x29 is 0xE9, `é`.
            cp = (cp << 6) | (c & 0x3F);
        }
        out.push_back(cp);
        i += len;
    }
    return true;
}

// Uses the Unicode property rather than ASCII ranges, so a column named `größe` is accepted.
bool is_alphabetic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
// Letter numbers and other numbers count besides decimal digits, so `²` is numeric here.
bool is_numeric(char32_t c) {
    auto t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// The path is spelled from the root so that an `Option` declared in the user's code cannot take
// its place.
TokenStream wrap_option(const TokenStream& inner) {
    return syntax::quote(Span::call_site(), "::std::option::Option<#inner>", {{"inner", inner}});
}

TokenStream sql_literal(const QueryMacroInput& input) {
    TokenStream out;
    out.push(syntax::make_string_literal(input.sql, Span::call_site()));
    return out;
}

// For a column whose name is not an identifier (an unaliased expression such
// as `COUNT(*)`): "; give the column an alias: `COUNT(*) AS count`", the alias
// made of the name's ASCII letters and digits. Empty when the name carries an
// override suffix, a control character, or nothing to make an alias of.
std::string alias_hint(std::string_view name) {
    // With an override suffix the text is not a plain expression, and the hint would repeat the
    // suffix inside its SQL.
    if (name.find_first_of(":!?") != std::string_view::npos) return {};
    std::string alias;
    bool gap = false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // A run of other characters, including the bytes of non-ASCII letters, only sets the flag.
        // The underscore is written when a further letter or digit follows, so none appears at
        // either end: `SUM(a + b)` becomes `sum_a_b`.
        if (!alnum) {
            gap = true;
            continue;
        }
        if (gap && !alias.empty()) alias += '_';
        gap = false;
        alias += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (alias.empty()) return {};
    // An identifier cannot start with a digit: `1 + 1` gives `1_1` and then `_1_1`.
    if (alias.front() >= '0' && alias.front() <= '9') alias.insert(alias.begin(), '_');
    // A word that cannot be a raw identifier, such as `self`, gets a trailing underscore. The
    // second check makes sure that what is suggested would be accepted as a column name.
    if (!parse_ident(alias)) alias += '_';
    if (!parse_ident(alias)) return {};
    return fmt::format("; give the column an alias: `{} AS {}`", name, alias);
}

}  // namespace

// Accepts a letter or underscore followed by letters, numbers and underscores; `_2fa` passes,
// `2fa` and the empty name do not. Keywords pass as long as they can be written raw, so a column
// may be called `type`.
Result<syntax::Ident, std::string> parse_ident(std::string_view name) {
    std::vector<char32_t> chars;
    bool valid = code_points(name, chars) && !chars.empty() && (is_alphabetic(chars[0]) || chars[0] == U'_');
    for (std::size_t i = 1; valid && i < chars.size(); ++i)
        valid = is_alphabetic(chars[i]) || is_numeric(chars[i]) || chars[i] == U'_';
    if (!valid || !syntax::can_be_raw(name))
        return fail(fmt::format("{} is not a valid Rust identifier", core::debug_str(name)));
    return syntax::Ident{std::string(name), true, Span::call_site()};
}

// Reads `name`, then an optional `!` or `?`, then an optional `: Type`. For `id!: u64` the field
// is `id`, marked non-null, with the exact type `u64`. The name is not trimmed, so a space in
// front of the suffix makes it invalid.
Result<ColumnDecl, std::string> ColumnDecl::parse(std::string_view column_name, Span type_span) {
    const std::size_t split = column_name.find_first_of(":!?");
    VORN_TRY(syntax::Ident ident, parse_ident(column_name.substr(0, split)));
    ColumnDecl decl{std::move(ident), {}};
    if (split == std::string_view::npos) return decl;

    // The suffix is lexed as Rust, so the type may be any that the parser accepts, such as one
    // with generic arguments. Its tokens carry the caller's span.
    auto tokens = syntax::lex(column_name.substr(split), type_span);
    if (!tokens) return fail(tokens.error().message());
    syntax::ParseStream input(*tokens);
    if (input.peek_punct("!")) {
        (void)input.expect_punct("!");
        decl.override_.nullability = NullabilityOverride::NonNull;
    } else if (input.peek_punct("?")) {
        (void)input.expect_punct("?");
        decl.override_.nullability = NullabilityOverride::Nullable;
    }
    // A `::` is a path separator and not the start of a type; it is left in the stream, where the
    // end check rejects it.
    if (input.peek_punct(":") && !input.peek_punct("::")) {
        (void)input.expect_punct(":");
        auto ty = input.parse<syntax::Type>();
        if (!ty) return fail(ty.error().message());
        // `_` leaves the type to inference but keeps the nullability decided above.
        if (ty->is_infer()) {
            decl.override_.type.kind = ColumnTypeOverride::Kind::Wildcard;
        } else {
            decl.override_.type.kind = ColumnTypeOverride::Kind::Exact;
            decl.override_.type.exact = syntax::tokens_of(*ty);
        }
    }
    // Leftover tokens are an error: in `id!?` the `!` is consumed and the `?` is refused here.
    if (auto end = input.expect_end(); !end) return fail(end.error().message());
    return decl;
}

// The index counts from zero inside the code and from one in messages, so index 0 is shown as
// `column #1`.
std::string display_column(std::size_t index, std::string_view name) {
    return fmt::format("column #{} ({})", index + 1, core::debug_str(name));
}

// Does not fail: a type without a mapping yields error tokens in the place of the type, so the
// other columns are still expanded. The result is the bare type; wrapping it in `Option` is up to
// the caller.
TokenStream get_column_type(std::size_t index, const mysql::MySqlColumn& column,
                            mysql::TypeFeatures features) {
    const mysql::MySqlTypeInfo& info = column.type_info;
    if (auto host = mysql::return_type_for_id(info, features)) {
        // Quoted, as the type names are a few constants: lexed once, and one
        // text run where the output goes to the compiler.
        auto tokens = syntax::try_quote(Span::call_site(), *host, {});
        if (tokens) return std::move(tokens).value();
    }
    std::string message;
    // Tells a type that a Vorn feature would enable from one that has no mapping at all.
    if (auto feature = mysql::get_feature_gate(info))
        message = fmt::format("Vorn feature `{}` required for type {} of {}", *feature, info.name(),
                              display_column(index, column.name.view()));
    else
        message = fmt::format("no built in mapping found for type {} of {}", info.name(),
                              display_column(index, column.name.view()));
    return entry::syntax_error_tokens(syntax::SyntaxError(std::move(message), Span::call_site()));
}

// The index must be below the column count, as it is not checked here. Overrides in the name win
// over the description, separately for nullability and for type.
Result<RustColumn, std::string> column_to_rust(const mysql::MySqlDescribe& describe, std::size_t index,
                                               mysql::TypeFeatures features, Span type_span) {
    const mysql::MySqlColumn& column = describe.columns()[index];
    auto decl = ColumnDecl::parse(column.name.view(), type_span);
    if (!decl)
        return fail(fmt::format("column name {} is invalid: {}{}", core::debug_str(column.name.view()),
                                decl.error(), alias_hint(column.name.view())));

    bool nullable = true;
    switch (decl->override_.nullability) {
        case NullabilityOverride::NonNull:
            nullable = false;
            break;
        case NullabilityOverride::Nullable:
            nullable = true;
            break;
        case NullabilityOverride::None:
            // Unknown nullability counts as nullable, since an `Option` can also hold a value that
            // is never NULL, while a bare type has no place for a NULL.
            nullable = describe.nullable(index).value_or(true);
            break;
    }

    // The exact cases below fill in the tokens without setting the kind, and so rely on a new
    // value starting as Exact.
    OutputColumnType type;
    switch (decl->override_.type.kind) {
        case ColumnTypeOverride::Kind::Exact:
            // A type override names the inner type: on a nullable column `id: u32` becomes
            // `Option<u32>`, and `id!: u32` stays `u32`.
            type.exact = nullable ? wrap_option(decl->override_.type.exact) : decl->override_.type.exact;
            break;
        case ColumnTypeOverride::Kind::Wildcard:
            type.kind = nullable ? OutputColumnType::Kind::OptWildcard : OutputColumnType::Kind::Wildcard;
            break;
        // The built-in mapping is consulted only without a type override, so an override makes a
        // column of an unmapped type usable.
        case ColumnTypeOverride::Kind::None: {
            TokenStream host = get_column_type(index, column, features);
            type.exact = nullable ? wrap_option(host) : std::move(host);
            break;
        }
    }
    // The prefix keeps the local apart from other names in the closure, and turns a keyword column
    // such as `type` into the plain name `vorn_query_as_type`. It is built before `decl->ident` is
    // moved below.
    syntax::Ident var = syntax::make_ident("vorn_query_as_" + decl->ident.name, Span::call_site());
    return RustColumn{std::move(decl->ident), std::move(var), std::move(type), nullable};
}

// Keeps the order of the description, because a column's position here is also the index it is
// read by. The first invalid column ends the conversion.
Result<std::vector<RustColumn>, MacroError> columns_to_rust(const mysql::MySqlDescribe& describe,
                                                            mysql::TypeFeatures features, Span type_span) {
    std::vector<RustColumn> columns;
    columns.reserve(describe.columns().size());
    for (std::size_t i = 0; i < describe.columns().size(); ++i) {
        VORN_TRY(RustColumn column,
                 column_to_rust(describe, i, features, type_span).map_error(MacroError::display));
        columns.push_back(std::move(column));
    }
    return columns;
}

TokenStream quote_query_as(const QueryMacroInput& input, const TokenStream& out_type,
                           const syntax::Ident& args_var, const std::vector<RustColumn>& columns) {
    const Span call_site = Span::call_site();
    TokenStream sql;
    if (input.file_path) {
        // The compiler includes the file itself, so the generated code carries the path and not a
        // copy of the text.
        syntax::Literal path = syntax::make_string_literal(*input.file_path, input.src_span);
        sql = syntax::quote(input.src_span, "include_str!(#path)", {{"path", path}});
    } else {
        sql = sql_literal(input);
    }

    // Into a given record type, a column of known type goes through
    // `::vorn::into_field`, whose failure names the column (through a unit
    // struct of its name in `vorn_columns`) and points at the record type.
    const syntax::Type* given = input.checked ? input.record_type.given() : nullptr;
    const Span field_span = given ? first_token_span(given->tokens, call_site) : call_site;
    std::vector<syntax::Ident> markers;

    // The closure body is assembled by moving each statement in. The type
    // checker must know every type as early as possible, or it carries one
    // open obligation per column to the end and becomes quadratic in the
    // column count: a never-run `return` of the record (built by functional
    // update from a diverging expression, so nothing is named twice) fixes
    // the closure's return type first; a column of a known type is read into
    // a local of that type, each in a statement of its own, and converted
    // into its field's type in the struct expression, where that type is
    // known.
    TokenStream body = syntax::quote(call_site, R"(
        use ::vorn::Row as _;
        #[allow(unreachable_code, clippy::unreachable)]
        if false {
            return ::std::result::Result::Ok(#out { ..::std::unreachable!() });
        }
    )",
                                     {{"out", out_type}});
    std::vector<syntax::Ident> idents;
    std::vector<TokenStream> values;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const RustColumn& column = columns[i];
        const syntax::Literal index = syntax::make_int_literal(i, "usize", call_site);
        const bool exact = column.type.kind == OutputColumnType::Kind::Exact;
        // Unchecked reads state no type and leave it to the field. A checked exact column spells
        // out its type, which for `id` of type `u32` at position 0 gives `let vorn_query_as_id =
        // row.try_get_unchecked::<u32, _>(0usize)?;`. Wildcards go through `try_get`, and the
        // nullable one spells out the `Option` around the inferred type.
        std::string_view tmpl;
        if (!input.checked)
            tmpl = "#[allow(non_snake_case)] let #var = row.try_get_unchecked(#i)?;";
        else if (exact)
            tmpl = "#[allow(non_snake_case)] let #var = row.try_get_unchecked::<#ty, _>(#i)?;";
        else if (column.type.kind == OutputColumnType::Kind::Wildcard)
            tmpl = "#[allow(non_snake_case)] let #var = row.try_get(#i)?;";
        else
            tmpl = "#[allow(non_snake_case)] let #var = row.try_get::<::std::option::Option<_>, _>(#i)?;";
        // The same substitutions serve all four templates; `ty` is empty for a wildcard, whose
        // templates do not use it.
        syntax::quote_into(body, call_site, tmpl,
                           {{"var", column.var_name}, {"ty", column.type.exact}, {"i", index}});
        // Each pass adds one entry to both lists, since the struct expression below pairs them by
        // position.
        idents.push_back(column.ident);
        // The type of such a local is open, so it is used directly and takes the type of its
        // field. A conversion here would leave the compiler nothing to infer it from.
        if (!input.checked || !exact) {
            values.push_back(syntax::tokens_of(column.var_name));
        } else if (given) {
            syntax::Ident marker = column.ident;
            marker.span = call_site;
            // Columns of the same name share one marker, because the module cannot define a struct
            // twice.
            if (std::none_of(markers.begin(), markers.end(),
                             [&](const syntax::Ident& m) { return m.name == marker.name; }))
                markers.push_back(marker);
            // A block, not parentheses: the compiler reports the failure at
            // the argument's innermost expression, and parentheses vanish.
            TokenStream argument;
            argument.push(
                syntax::make_group(syntax::Delimiter::Brace, syntax::tokens_of(column.var_name), field_span));
            // A nullable column's local is already an `Option`, so it takes the conversion for
            // nullable values.
            syntax::Ident conversion =
                syntax::make_ident(column.nullable ? "NullableIntoField" : "IntoField", call_site);
            values.push_back(syntax::quote(
                call_site,
                "::vorn::into_field::#conversion::<_, vorn_columns::#marker>::into_field(#argument)",
                {{"conversion", conversion}, {"marker", marker}, {"argument", argument}}));
        } else {
            // With a generated record the field has the column's own type, so `.into()` converts
            // the value to itself.
            values.push_back(syntax::quote(call_site, "#var.into()", {{"var", column.var_name}}));
        }
    }
    syntax::quote_into(body, call_site, R"(
        #[allow(unused_braces)]
        let vorn_query_record = #out { #(#ident: #value),* };
        ::std::result::Result::Ok(vorn_query_record)
    )",
                       {{"out", out_type}, {"ident", idents}, {"value", values}});

    // ::vorn::__query_with_result::<DB, _>(SQL, ARGS).try_map(|row: ROW| { body })
    const TokenStream db = db_path();
    const TokenStream row = row_path();
    TokenStream out = syntax::quote(call_site, "::vorn::__query_with_result::<#db, _>(#sql, #args).try_map",
                                    {{"db", db}, {"sql", sql}, {"args", args_var}});
    TokenStream closure = syntax::quote(call_site, "|row: #row|", {{"row", row}});
    closure.push(syntax::make_group(syntax::Delimiter::Brace, std::move(body), call_site));
    out.push(syntax::make_group(syntax::Delimiter::Parenthesis, std::move(closure), call_site));
    // Markers exist only for checked, exact columns read into a given record type; otherwise the
    // bare query expression is enough.
    if (markers.empty()) return out;

    // { mod vorn_columns { pub struct NAME; ... } <query> }, outside the
    // closure, so that the compiler names a marker by the function's path.
    TokenStream block = syntax::quote(call_site, R"(
        #[allow(dead_code, non_camel_case_types)]
        mod vorn_columns { #(pub struct #marker;)* }
    )",
                                      {{"marker", markers}});
    // The query comes last so that it is the value of the block. The braces also give
    // `vorn_columns` a scope of its own, so several queries in one function do not clash.
    block.extend(std::move(out));
    TokenStream wrapped;
    wrapped.push(syntax::make_group(syntax::Delimiter::Brace, std::move(block), call_site));
    return wrapped;
}

Result<TokenStream, MacroError> quote_query_scalar(const QueryMacroInput& input,
                                                   const syntax::Ident& args_var,
                                                   const mysql::MySqlDescribe& describe) {
    const auto& columns = describe.columns();
    // The error carries the span of the query source, so the compiler points at the statement.
    if (columns.size() != 1)
        return fail(MacroError(syntax::SyntaxError(
            fmt::format("expected exactly 1 column, got {}", columns.size()), input.src_span)));
    TokenStream ty;
    // A scalar has no field to name, so a column name that does not parse is no error: `SELECT
    // COUNT(*)` works without an alias. Overrides apply when the name does parse.
    if (auto column = column_to_rust(describe, 0, input.features, input.src_span)) {
        ty = syntax::tokens_of(column->type);
    } else if (input.checked) {
        // Falls back to the described type, with unknown nullability treated as nullable as in
        // column_to_rust.
        ty = get_column_type(0, columns[0], input.features);
        if (describe.nullable(0).value_or(true)) ty = wrap_option(ty);
    } else {
        // Unchecked, the type is left to the place where the result is used.
        ty = syntax::quote(Span::call_site(), "_");
    }
    const TokenStream db = db_path();
    const TokenStream sql = sql_literal(input);
    return syntax::quote(Span::call_site(), "::vorn::__query_scalar_with_result::<#db, #ty, _>(#sql, #args)",
                         {{"db", db}, {"ty", ty}, {"sql", sql}, {"args", args_var}});
}

Result<TokenStream, MacroError> quote_generated_record(const QueryMacroInput& input,
                                                       const syntax::Ident& args_var,
                                                       const mysql::MySqlDescribe& describe) {
    VORN_TRY(std::vector<RustColumn> columns, columns_to_rust(describe, input.features, input.src_span));
    std::vector<syntax::Ident> idents;
    std::vector<TokenStream> types;
    for (const RustColumn& column : columns) {
        // Rust does not allow `_` as the type of a struct field, so a wildcard needs a record
        // whose fields are already declared.
        if (column.type.is_wildcard())
            return fail(MacroError::display(
                "wildcard overrides are only allowed with an explicit record type, e.g. `query_as!()` and its variants"));
        idents.push_back(column.ident);
        types.push_back(column.type.exact);
    }
    const Span call_site = Span::call_site();
    const syntax::Ident record = syntax::make_ident("Record", call_site);
    TokenStream out = syntax::quote(call_site, R"(
        #[derive(Debug)]
        #[allow(non_snake_case)]
        struct #record { #(#ident: #ty,)* }
    )",
                                    {{"record", record}, {"ident", idents}, {"ty", types}});
    // The struct comes before the query that builds it. expand_with_data puts both inside one
    // block, so each expansion has its own `Record`.
    out.extend(quote_query_as(input, syntax::tokens_of(record), args_var, columns));
    return out;
}

}  // namespace vorn::macros::query
