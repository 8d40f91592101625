// Lexes arbitrary bytes, then parses the tokens as every construct the macros
// read, directly and wrapped in an invisible group. A second mode builds token
// trees straight from the bytes, with shapes the lexer never makes but the
// compiler may hand over (invisible groups anywhere, any spacing). Nothing may
// crash, hang or read out of bounds; errors are fine.

#include "vorn-macros-core/src/syntax/lexer.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vorn-macros-core/src/bridge/stack.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/literal.hpp"
#include "vorn-macros-core/src/syntax/meta.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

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

// Token trees decoded from bytes: each byte picks an identifier, punct,
// literal, group opening or group closing.
TokenStream build_tokens(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view kIdents[] = {
        "a",    "T",    "as",    "fn",   "struct", "enum",  "union", "pub",  "crate",
        "self", "Self", "where", "impl", "dyn",    "for",   "mut",   "move", "if",
        "let",  "_",    "true",  "vorn", "u8",     "const", "in",    "async"};
    static constexpr std::string_view kLiterals[] = {"1",      "\"s\"", "1.5", "'c'",
                                                     "b\"x\"", "0x1u8", "-1",  "r\"r\""};
    static constexpr char kPuncts[] = "=<>!~+-*/%^&|@.,;:#$?'";
    std::vector<Group> stack(1);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        const Span span{static_cast<std::uint32_t>(i + 2)};
        TokenStream& out = stack.back().stream;
        switch (b % 5) {
            case 0:
                out.push(Ident{std::string(kIdents[(b / 5) % std::size(kIdents)]), b >= 200, span});
                break;
            case 1:
                out.push(Punct{kPuncts[(b / 5) % (sizeof(kPuncts) - 1)],
                               (b / 5) % 2 ? Spacing::Joint : Spacing::Alone, span});
                break;
            case 2:
                out.push(Literal::source(std::string(kLiterals[(b / 5) % std::size(kLiterals)]), span));
                break;
            case 3:
                if (stack.size() < 64) {
                    stack.push_back(Group{static_cast<Delimiter>((b / 5) % 4), {}, span, span, span});
                }
                break;
            case 4:
                if (stack.size() > 1) {
                    Group done = std::move(stack.back());
                    stack.pop_back();
                    stack.back().stream.push(std::move(done));
                }
                break;
        }
    }
    while (stack.size() > 1) {
        Group done = std::move(stack.back());
        stack.pop_back();
        stack.back().stream.push(std::move(done));
    }
    return std::move(stack.back().stream);
}

int fuzz_one(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] == 0xFF) {
        parse_everything(build_tokens(data + 1, size - 1));
        return 0;
    }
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

}  // namespace

// Long inputs run on the expansion's own stack, as the C entry point runs
// everything, so that inputs at the nesting limits are in reach. Each level
// of nesting takes at least one byte, so short inputs fit the fuzzer's own
// stack even under the sanitizers, and skip the cost of a thread.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 128) return fuzz_one(data, size);
    return vorn::macros::bridge::on_own_stack([&] { return fuzz_one(data, size); }).value_or(0);
}
