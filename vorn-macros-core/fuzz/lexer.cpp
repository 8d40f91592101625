// Lexes arbitrary bytes, then parses the tokens as every construct the macros
// read, directly and wrapped in an invisible group. Nothing may crash, hang or
// read out of bounds; errors are fine.

#include "syntax/lexer.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "syntax/ast.hpp"
#include "syntax/literal.hpp"
#include "syntax/meta.hpp"
#include "syntax/print.hpp"
#include "syntax/quote.hpp"

using namespace vorn::macros::syntax;

namespace {

void parse_everything(const TokenStream& tokens) {
    (void)parse_all<Type>(tokens);
    (void)parse_all<Expr>(tokens);
    (void)parse_all<Path>(tokens);
    (void)parse_all<Meta>(tokens);
    (void)parse_all<Visibility>(tokens);
    (void)parse_all<Generics>(tokens);
    (void)parse_all<WherePredicate>(tokens);
    if (auto item = parse_all<DeriveInput>(tokens)) {
        const auto split = item->generics.split_for_impl();
        (void)to_string(split.impl_generics);
        for (const Attribute& attr : item->attrs) {
            (void)parse_nested_meta(attr, [](NestedMeta& meta) -> ParseResult<void> {
                if (meta.input.peek_punct("=")) {
                    VORN_TRY(ParseStream * value, meta.value());
                    VORN_TRY(LitStr lit, value->parse_lit_str());
                    (void)lit.parse<Type>();
                } else if (meta.input.peek_group(Delimiter::Parenthesis)) {
                    return meta.parse_nested_meta([](NestedMeta&) -> ParseResult<void> { return {}; });
                }
                return {};
            });
        }
    }
    if (auto f = parse_all<ItemFn>(tokens)) (void)to_string(tokens_of(*f));
    ParseStream input(tokens);
    if (auto list = parse_terminated<Expr>(input)) {
        for (const Expr& e : list->values) (void)e.as_cast();
    }
    ParseStream metas(tokens);
    (void)parse_terminated<Meta>(metas);
    ParseStream nested(tokens);
    (void)parse_nested_meta(nested, [](NestedMeta&) -> ParseResult<void> { return {}; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parse_lit_text(text, Span{2});
    auto tokens = lex(text, Span{2});
    if (!tokens) return 0;
    (void)to_string(*tokens);
    (void)same_tokens(*tokens, *tokens);
    parse_everything(*tokens);

    TokenStream wrapped;
    wrapped.push(Group{Delimiter::None, *tokens, Span{3}, Span{3}, Span{3}});
    parse_everything(wrapped);

    (void)quote(Span{4}, "fn f() -> #t { #(#v),* }", {{"t", *tokens}, {"v", tokens->trees}});
    return 0;
}
