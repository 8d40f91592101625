/*
 * Generates the Rust statements that leave the bound arguments in a local named `query_args`. Each
 * expression is first borrowed into a numbered local; if the statement's parameter types are known
 * and checking is on, a block that never runs makes the compiler compare the types; finally the
 * locals are added to the argument buffer in order. The helpers for casts and spans decide which
 * arguments skip the check and where a mismatch is reported.
 */
#include "vorn-macros-core/src/query/args.hpp"

#include <fmt/format.h>

#include "vorn-macros-core/src/syntax/ident.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/literal.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"
#include "vorn-mysql/src/type_checking.hpp"

namespace vorn::macros::query {

using syntax::Span;
using syntax::TokenStream;

namespace {

Span expr_span(const syntax::Expr& expr) {
    return first_token_span(expr.tokens, Span::call_site());
}

}  // namespace

// Descends through nested invisible groups. At each level the group's own span replaces the
// fallback, so an empty invisible group yields its own span and not the caller's. A parenthesized
// group is not entered; its opening span is taken.
Span first_token_span(const TokenStream& tokens, Span fallback) {
    if (tokens.empty()) return fallback;
    const syntax::TokenTree& first = tokens.trees.front();
    if (const auto* group = first.group(); group && group->delimiter == syntax::Delimiter::None)
        return first_token_span(group->stream, group->span);
    return first.first_span();
}

// Quoted, so that where the output goes to the compiler each use is one text
// run (syntax/quote.hpp).
TokenStream db_path() {
    return syntax::quote(Span::call_site(), "vorn::mysql::MySql");
}
TokenStream row_path() {
    return syntax::quote(Span::call_site(), "vorn::mysql::MySqlRow");
}

// The result points into `expr` and must not outlive it.
const syntax::Type* get_type_override(const syntax::Expr& expr) {
    const syntax::ExprCast* cast = expr.as_cast();
    return cast ? &cast->ty : nullptr;
}

// Works recursively: `x as _` yields the tokens of `x`, `x as i32` stays whole, and an invisible
// group is copied with only its content replaced, which keeps its delimiter and spans. Other
// expressions, including `(x as _)` in parentheses, come back unchanged.
TokenStream strip_wildcard(const syntax::Expr& expr) {
    if (const auto* cast = expr.get<syntax::ExprCast>()) {
        if (cast->ty.is_infer()) return syntax::tokens_of(*cast->expr);
        return expr.tokens;
    }
    if (const auto* group = expr.get<syntax::ExprGroup>()) {
        syntax::Group stripped = group->group;
        stripped.stream = strip_wildcard(*group->expr);
        TokenStream out;
        out.push(std::move(stripped));
        return out;
    }
    return expr.tokens;
}

Result<TokenStream, MacroError> quote_args(const QueryMacroInput& input,
                                           const mysql::MySqlDescribe& describe) {
    const Span call_site = Span::call_site();
    const TokenStream db = db_path();

    // With nothing to bind, an empty buffer is enough. The error type is spelled out because a
    // bare `Ok(...)` gives Rust nothing to infer it from.
    if (input.arg_exprs.empty()) {
        return syntax::quote(call_site, R"(
            let query_args = ::core::result::Result::<_, ::vorn::error::BoxDynError>::Ok(
                <#db as ::vorn::database::Database>::Arguments::<'_>::default()
            );
        )",
                             {{"db", db}});
    }

    // `names` and `bound` run in parallel: entry i of both belongs to argument i, and the
    // repetition below pairs them by position.
    std::vector<syntax::Ident> names;
    std::vector<TokenStream> bound;
    for (std::size_t i = 0; i < input.arg_exprs.size(); ++i) {
        names.push_back(syntax::make_ident(fmt::format("arg{}", i), call_site));
        bound.push_back(strip_wildcard(input.arg_exprs[i]));
    }

    // The parentheses keep an expression whole: for `a + b`, `&(a + b)` borrows the sum, whereas
    // `&a + b` would borrow only `a`. Later statements use the locals, so an argument with side
    // effects is evaluated once.
    TokenStream out =
        syntax::quote(call_site, "#(let #name = &(#expr);)*", {{"name", names}, {"expr", bound}});

    const auto& parameters = describe.parameters();
    // Parameters may be absent, a list of types, or just a count. Only the list allows checks; in
    // the other two cases `list` is null and the arguments are bound unchecked.
    const auto* list = parameters ? std::get_if<std::vector<mysql::MySqlTypeInfo>>(&*parameters) : nullptr;
    if (list && input.checked) {
        // Only positions present on both sides are checked: with three parameters and two
        // arguments, two checks are emitted. A difference in number is not reported here.
        const std::size_t pairs = std::min(list->size(), input.arg_exprs.size());
        for (std::size_t i = 0; i < pairs; ++i) {
            const syntax::Expr& expr = input.arg_exprs[i];
            if (get_type_override(expr)) continue;  // the cast itself is checked by the compiler
            const mysql::MySqlTypeInfo& info = (*list)[i];
            auto host = mysql::param_type_for_id(info, input.features);
            // Two reasons are told apart: the type is supported but its feature is off, or no
            // mapping is known at all. Messages count from one, so index 0 is param #1.
            if (!host) {
                if (auto feature = mysql::get_feature_gate(info))
                    return fail(MacroError::display(
                        fmt::format("optional vorn feature `{}` required for type {} of param #{}", *feature,
                                    info.name(), i + 1)));
                return fail(MacroError::display(fmt::format(
                    "no built in mapping found for type {} for param #{}; a type override may be required, see documentation for details",
                    info.name(), i + 1)));
            }
            // The type's tokens and the check take the argument's span, so a mismatch is shown at
            // that argument and not at the whole invocation.
            const Span span = expr_span(expr);
            auto ty_tokens = syntax::lex(*host, span);
            // The parse serves only as a test that the mapped text is one complete type; the lexed
            // tokens themselves go into the check.
            if (!ty_tokens || !syntax::parse_all<syntax::Type>(*ty_tokens, span))
                return fail(
                    MacroError::display(fmt::format("Rust type mapping for {} not parsable", info.name())));
            // Rust type-checks the body of `if false` although it never runs, so the comparison
            // costs nothing at run time.
            syntax::quote_into(out, span, R"(
                #[allow(clippy::missing_panics_doc, clippy::unreachable)]
                if false {
                    use ::vorn::ty_match::{WrapSameExt as _, MatchBorrowExt as _};
                    let expr = ::vorn::ty_match::dupe_value(#name);
                    let ty_check = ::vorn::ty_match::WrapSame::<#ty, _>::new(&expr).wrap_same();
                    let (mut _ty_check, match_borrow) = ::vorn::ty_match::MatchBorrow::new(ty_check, &expr);
                    _ty_check = match_borrow.match_borrow();
                    ::std::unreachable!();
                }
            )",
                               {{"name", names[i]}, {"ty", *ty_tokens}});
        }
    }

    const syntax::Literal count = syntax::make_int_literal(names.size(), "usize", call_site);
    // This zero opens the sum so that each argument can append the same `+ ...` piece: two
    // arguments give `0 + size_hint(arg0) + size_hint(arg1)`, shortened here.
    const syntax::Literal zero = syntax::make_int_literal(0, "", call_site);
    // The buffer is moved through a chain of `and_then` calls. The first `add` that fails skips
    // the rest, and its error stays in `query_args` as a `Result` instead of returning from the
    // user's function.
    syntax::quote_into(out, call_site, R"(
        let mut query_args = <#db as ::vorn::database::Database>::Arguments::<'_>::default();
        query_args.reserve(#count, #zero #(+ ::vorn::encode::Encode::<#db>::size_hint(#name))*);
        let query_args = ::core::result::Result::<_, ::vorn::error::BoxDynError>::Ok(query_args)
            #(.and_then(move |mut query_args| query_args.add(#name).map(move |()| query_args)))*;
    )",
                       {{"db", db}, {"count", count}, {"zero", zero}, {"name", names}});
    return out;
}

}  // namespace vorn::macros::query
